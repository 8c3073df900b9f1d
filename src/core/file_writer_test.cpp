#include "core/file_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "core/data_folder.h"
#include "temp_data_dir.h"
#include "write_watch.h"

namespace {

namespace fs = std::filesystem;

// Every settings click and every layout save wrote the file on the
// interface thread: the click waited for the disk.
TEST(FileWriter, WritesOffTheCallingThreadAndTheLatestBytesWin) {
    TempDataDir tmp;
    const std::wstring p = tmp.path() + L"\\settings.txt";
    WriteWatch watch;
    watch.holdFirst = true;
    queueFileWrite(p, "1");
    watch.waitWrites(1);   // the thread holds in the hook after writing "1"
    for (const char* b : {"2", "3", "4"}) queueFileWrite(p, b);
    watch.release();
    ASSERT_TRUE(flushFileWrites());
    EXPECT_EQ(readFile(p), "4");
    std::lock_guard<std::mutex> lk(watch.mu);
    EXPECT_EQ(watch.writes, (std::vector<std::string>{"1", "4"}));   // 2 and 3 never reach the disk
    EXPECT_NE(watch.threads[0], std::this_thread::get_id());
}

// The close flushes: nothing queued is lost, and a write under way at the
// flush cannot land after the newer bytes.
TEST(FileWriter, FlushWritesEverythingQueuedFromAnyThread) {
    TempDataDir tmp;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                queueFileWrite(tmp.path() + L"\\f" + std::to_wstring(t) + L".txt", std::to_string(i));
        });
    for (auto& t : threads) t.join();
    ASSERT_TRUE(flushFileWrites());
    for (int t = 0; t < 4; ++t) EXPECT_EQ(readFile(tmp.path() + L"\\f" + std::to_wstring(t) + L".txt"), "49");
    for (const auto& e : fs::directory_iterator(tmp.fs())) EXPECT_NE(e.path().extension(), ".tmp");
}

// A save followed by a load read the old file while the new bytes were
// still queued.
TEST(FileWriter, ALoadSeesTheBytesStillQueued) {
    TempDataDir tmp;
    const std::wstring p = tmp.path() + L"\\trades.txt";
    ASSERT_TRUE(writeFileAtomic(p, "old"));
    WriteWatch watch;
    watch.holdFirst = true;
    queueFileWrite(tmp.path() + L"\\other.txt", "x");
    watch.waitWrites(1);   // the thread holds: what follows stays queued
    queueFileWrite(p, "new");
    EXPECT_EQ(readFile(p), "old");
    EXPECT_EQ(loadStateFile(p).text, "new");
    watch.release();
    ASSERT_TRUE(flushFileWrites());
    EXPECT_EQ(loadStateFile(p).text, "new");
}

TEST(FileWriter, AFailedWriteIsLoggedOnceAndKeptForTheNextTry) {
    TempDataDir tmp;
    const std::wstring p = tmp.path() + L"\\sub\\layout.txt";   // no such folder yet
    queueFileWrite(p, "a");
    EXPECT_FALSE(flushFileWrites());
    queueFileWrite(p, "b");
    EXPECT_FALSE(flushFileWrites());
    fs::create_directories(tmp.fs() / "sub");
    EXPECT_TRUE(flushFileWrites());
    EXPECT_EQ(readFile(p), "b");
    const std::string log = tmp.logText();
    const std::string line = "! layout.txt: не удалось записать — повторю позже";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << log;
}

}  // namespace
