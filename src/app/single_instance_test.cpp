#include "app/single_instance.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// The system as the check sees it: the mutex names taken so far (by any
// program) and the running program's main window.
class FakeInstanceOs : public InstanceOs {
public:
    std::set<std::wstring>* taken = nullptr;
    std::wstring user = L"ivan";
    void* runningMain = nullptr;
    std::vector<void*> raised;
    std::wstring userName() override { return user; }
    bool claim(const std::wstring& name) override { return taken->insert(name).second; }
    void* findRunningMain() override { return runningMain; }
    void raise(void* hwnd) override { raised.push_back(hwnd); }
    std::vector<int> sleeps;
    std::function<void()> onSleep;
    void sleepMs(int ms) override {
        sleeps.push_back(ms);
        if (onSleep) onSleep();
    }
};

// Two programs on one data folder wrote the same state files over each other.
TEST(SingleInstance, ASecondStartRaisesTheFirstAndEnds) {
    std::set<std::wstring> taken;
    int mainWindow = 0;
    FakeInstanceOs first, second, third;
    first.taken = second.taken = third.taken = &taken;
    EXPECT_TRUE(takeSingleInstance(first, L"C:\\Users\\ivan\\AppData\\Roaming\\VantrelDovarin"));
    // Before the first one has a window (the risk question): it just ends.
    EXPECT_FALSE(takeSingleInstance(second, L"C:\\Users\\ivan\\AppData\\Roaming\\VantrelDovarin"));
    EXPECT_TRUE(second.raised.empty());
    third.runningMain = &mainWindow;
    EXPECT_FALSE(takeSingleInstance(third, L"c:\\users\\IVAN\\appdata\\roaming\\vantreldovarin"));
    EXPECT_EQ(third.raised, std::vector<void*>{&mainWindow});
    EXPECT_TRUE(first.raised.empty());
}

// The program an installation starts ("--updated") comes up while the one
// that started it still holds the mutex: it waits for it, bounded.
TEST(SingleInstance, AStartAfterAnUpdateWaitsForTheClosingProgram) {
    std::set<std::wstring> taken;
    FakeInstanceOs closing, updated, late;
    closing.taken = updated.taken = late.taken = &taken;
    const std::wstring folder = L"C:\\Data\\VantrelDovarin";
    ASSERT_TRUE(takeSingleInstance(closing, folder));
    updated.onSleep = [&] {
        if (updated.sleeps.size() == 3) taken.clear();   // the old program has ended
    };
    EXPECT_TRUE(takeSingleInstance(updated, folder, updatedStartWaitMs));
    EXPECT_EQ(updated.sleeps, (std::vector<int>{250, 250, 250}));
    EXPECT_FALSE(takeSingleInstance(late, folder, 1000));
    EXPECT_EQ(late.sleeps.size(), 4u);
}

TEST(SingleInstance, OneNamePerUserAndFolder) {
    const std::wstring a = instanceMutexName(L"ivan", L"C:\\Data\\VantrelDovarin");
    EXPECT_EQ(a.rfind(L"Global\\VantrelDovarin-ivan-", 0), 0u);
    EXPECT_EQ(a.size(), std::wstring(L"Global\\VantrelDovarin-ivan-").size() + 16);
    EXPECT_EQ(instanceMutexName(L"ivan", L"c:\\data\\vantreldovarin"), a);   // case folded
    EXPECT_NE(instanceMutexName(L"ivan", L"C:\\Data\\Other"), a);             // a test's own folder
    EXPECT_NE(instanceMutexName(L"petr", L"C:\\Data\\VantrelDovarin"), a);
    // A backslash only separates the namespace.
    const std::wstring d = instanceMutexName(L"CORP\\ivan", L"C:\\Data");
    EXPECT_EQ(d.find(L'\\', 7), std::wstring::npos);
}

}  // namespace
