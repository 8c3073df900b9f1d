#include "accounts/unlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "accounts/hello.h"

namespace {

struct Asked {
    std::vector<std::wstring> hello, password;
};

UserCheck fakeCheck(int helloAnswer, bool passwordAnswer, Asked& asked) {
    UserCheck c;
    c.hello = [helloAnswer, &asked](void*, std::wstring_view caption) {
        asked.hello.emplace_back(caption);
        return helloAnswer;
    };
    c.password = [passwordAnswer, &asked](void*, std::wstring_view caption) {
        asked.password.emplace_back(caption);
        return passwordAnswer;
    };
    return c;
}

const wchar_t helloCaption[] = L"Vantrel Dovarin: вход в настройки (ключи бирж)";
const wchar_t passwordCaption[] = L"Вход в настройки: пароль учётной записи Windows";

// Every answer of the verifier: verified passes; busy, exhausted and
// cancelled refuse without the password prompt; the others mean Hello cannot
// be used, and the password decides.
TEST(Unlock, HelloAnswersAndThePasswordFallback) {
    struct Case {
        int hello;
        bool passwordAsked;
    };
    const Case cases[] = {{0, false}, {1, true}, {2, true}, {3, true}, {4, false},
                          {5, false}, {6, false}, {-1, true}, {7, true}};
    for (const Case& c : cases) {
        for (bool password : {false, true}) {
            SCOPED_TRACE(std::to_string(c.hello) + (password ? " password right" : " password refused"));
            Asked asked;
            const bool ok = verifyUserBy(fakeCheck(c.hello, password, asked), nullptr);
            EXPECT_EQ(ok, c.hello == 0 || (c.passwordAsked && password));
            ASSERT_EQ(asked.hello.size(), 1u);
            EXPECT_EQ(asked.hello[0], helloCaption);
            ASSERT_EQ(asked.password.size(), c.passwordAsked ? 1u : 0u);
            if (c.passwordAsked) {
                EXPECT_EQ(asked.password[0], passwordCaption);
            }
        }
    }
}

// One success unlocks the run; a refusal leaves it locked for the next call.
TEST(Unlock, AfterOneUnlockNothingIsAskedAgain) {
    unlockReset();
    const UnlockHooks saved = unlockHooks();
    Asked asked;
    int answer = 6;
    unlockHooks().verifyUser = [&](void* owner) { return verifyUserBy(fakeCheck(answer, true, asked), owner); };
    EXPECT_FALSE(unlockSettings(nullptr));   // cancelled
    EXPECT_FALSE(unlockSettings(nullptr));
    EXPECT_EQ(asked.hello.size(), 2u);
    EXPECT_TRUE(asked.password.empty());
    answer = 2;   // not set up: the password unlocks
    EXPECT_TRUE(unlockSettings(nullptr));
    EXPECT_EQ(asked.password.size(), 1u);
    answer = 6;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(unlockSettings(nullptr));
    EXPECT_EQ(asked.hello.size(), 3u);
    EXPECT_EQ(asked.password.size(), 1u);
    unlockReset();
    unlockHooks() = saved;
}

// The system's check in the host build: no verifier, and the password prompt
// that stands in for the Windows one is always cancelled.
TEST(Unlock, SystemCheckWithoutARuntimeGoesToThePassword) {
    EXPECT_EQ(helloVerify(nullptr, helloCaption), -1);
    EXPECT_FALSE(verifyUserBy(systemUserCheck(), nullptr));
}

// A fake operation and message queue for the wait.
struct WaitRig {
    std::deque<int> statuses;     // read one by one; empty: the read fails
    std::deque<std::vector<int>> queues;   // per pump: messages, a negative one a quit with that code negated
    std::vector<std::string> steps;
    HelloWait wait() {
        HelloWait w;
        w.status = [this](int& s) {
            steps.push_back("status");
            if (statuses.empty()) return false;
            s = statuses.front();
            statuses.pop_front();
            return true;
        };
        w.pumpMessages = [this]() -> std::optional<int> {
            steps.push_back("pump");
            std::optional<int> quit;
            if (queues.empty()) return quit;
            for (int m : queues.front())
                if (m < 0) quit = -m;
            queues.pop_front();
            return quit;
        };
        w.sleepMs = [this](int ms) { steps.push_back("sleep " + std::to_string(ms)); };
        w.postQuit = [this](int code) { steps.push_back("quit " + std::to_string(code)); };
        return w;
    }
};

// The wait dispatched every message of the thread, the quit message too, so
// a quit asked while the Hello dialog was up was lost and the program never
// ended. It is posted again, with its exit code, when the wait is over.
TEST(HelloWait, AQuitTakenDuringTheWaitIsPostedAgainAfterIt) {
    WaitRig rig;
    rig.statuses = {0, 0, 0, 1};
    rig.queues = {{1}, {2, -3, 4}, {}};
    EXPECT_EQ(helloWait(rig.wait()), 1);
    EXPECT_EQ(rig.steps, (std::vector<std::string>{"status", "pump", "sleep 30", "status", "pump", "sleep 30",
                                                   "status", "pump", "sleep 30", "status", "quit 3"}));
}

TEST(HelloWait, EndsOnAnyStatusButStartedOrAFailedRead) {
    struct Case {
        const char* name;
        std::deque<int> statuses;
        int result;
        std::size_t pumps;
    };
    const Case cases[] = {
        {"completed at once", {1}, 1, 0},
        {"cancelled", {0, 2}, 2, 1},
        {"error", {0, 0, 3}, 3, 2},
        {"read fails at once", {}, -1, 0},
        {"read fails later", {0, 0}, -1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaitRig rig;
        rig.statuses = c.statuses;
        rig.queues = {{1}, {}};
        EXPECT_EQ(helloWait(rig.wait()), c.result);
        EXPECT_EQ(std::count(rig.steps.begin(), rig.steps.end(), "pump"), static_cast<long>(c.pumps));
        EXPECT_EQ(std::count(rig.steps.begin(), rig.steps.end(), "quit 0"), 0);
    }
    // A quit with exit code 0 counts as a quit too.
    WaitRig rig;
    rig.statuses = {0, 2};
    rig.queues = {{}};
    HelloWait w = rig.wait();
    w.pumpMessages = [] { return std::optional<int>(0); };
    EXPECT_EQ(helloWait(w), 2);
    EXPECT_EQ(rig.steps.back(), "quit 0");
}

}  // namespace
