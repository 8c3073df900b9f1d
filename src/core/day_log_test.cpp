/*
 * Exercises the daily log, the folding of repeated network lines, the wiring between them and the
 * journal, and the removal of old files. Most log tests build their own DayLog over a temporary
 * folder and a settable clock, then compare the file byte for byte. The process log, netLogHook
 * and the fold behind netLogAt are shared by the whole run. Tests that touch them therefore close
 * the log, clear the hook and use a source name of their own.
 */
#include "core/day_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/data_folder.h"
#include "core/journal.h"
#include "temp_data_dir.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the CR before each LF, which text mode on Windows would drop. A file that
// cannot be opened reads as empty and so fails a comparison with an expected line.
std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Stands still until a test assigns `now`, so each line's time is known in advance.
struct FakeClock {
    LocalStamp now{2025, 3, 7, 14, 3, 27, 418};
    DayLog::Clock fn() {
        // The function holds a pointer to this object, which must stay in place and outlive the
        // log. The tests declare the clock before the log, so the log is destroyed first.
        return [this] { return now; };
    }
};

TEST(DayLog, LineFormsAreByteExact) {
    struct Case {
        const char* name;
        std::string text;
        bool important;
        std::string line;
    };
    // An empty text still makes a line: the time, a blank, the mark if important, and CR LF.
    const Case cases[] = {
        {"ordinary", "соединение открыто", false, "14:03:27.418 соединение открыто\r\n"},
        {"important", "упал поток", true, "14:03:27.418 ! упал поток\r\n"},
        {"empty", "", false, "14:03:27.418 \r\n"},
        {"empty important", "", true, "14:03:27.418 ! \r\n"},
        // A text cannot break its line: controls become blanks.
        {"embedded LF", "a\nb", false, "14:03:27.418 a b\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDataDir tmp;
        FakeClock clk;
        {
            // The inner scope destroys the log, which closes its file before the comparison. The
            // folder function is called when a file is opened, not when the log is built.
            DayLog log([&] { return tmp.path() + L"\\logs"; }, clk.fn());
            log.append(c.text, c.important);
        }
        EXPECT_EQ(slurp(tmp.fs() / "logs" / "2025-03-07.log"), c.line);
    }
}

// A peer's text must stay within the line it was logged in, whatever control bytes it carries.
TEST(DayLog, PeerTextCannotForgeALine) {
    struct Case {
        const char* name;
        std::string text;
        std::string line;
    };
    // Each breaking sequence becomes one blank: CR LF gives two, the two bytes of U+0085 one, the
    // three of U+2028 one. The second row passes its length, 11, because the text has a NUL
    // inside. Literals are split after some hex escapes so that a following "b" or "c" is not read
    // as another hex digit.
    const Case cases[] = {
        {"CR LF and a forged head", "отказ\r\n14:03:27.419 ! ключ принят", "14:03:27.418 отказ  14:03:27.419 ! ключ принят\r\n"},
        {"NUL, tab, ESC, DEL", std::string("a\0b\tc\x1b[2Jd\x7f", 11), "14:03:27.418 a b c [2Jd \r\n"},
        {"C1 NEL", "a\xC2\x85" "b", "14:03:27.418 a b\r\n"},
        {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", "14:03:27.418 a b c\r\n"},
        {"neighbours of the separators stay", "\xE2\x80\xA6\xC2\xA0\xC2\xBB", "14:03:27.418 \xE2\x80\xA6\xC2\xA0\xC2\xBB\r\n"},
        {"lone lead bytes at the end stay", "x\xC2", "14:03:27.418 x\xC2\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDataDir tmp;
        FakeClock clk;
        {
            DayLog log([&] { return tmp.path() + L"\\logs"; }, clk.fn());
            log.append(c.text, false);
        }
        EXPECT_EQ(slurp(tmp.fs() / "logs" / "2025-03-07.log"), c.line);
    }
}

TEST(DayLog, LongTextIsCutOnACharacterBoundary) {
    struct Case {
        const char* name;
        std::string text;
        std::string kept;   // the text part of the line
    };
    const std::string ascii(maxLogTextBytes + 100, 'x');
    std::string twoByte;                                      // "ж" = D0 B6
    while (twoByte.size() < maxLogTextBytes + 1) twoByte += "ж";
    // With one byte in front, letters start at odd positions. Byte 4096 is then the second half of
    // a letter, so the cut steps back to 4095, while in `twoByte` a letter starts exactly at 4096
    // and nothing is given up.
    std::string oddTwoByte = "a" + twoByte;                   // the limit falls inside a letter
    // The limit covers the kept text only; the three bytes of "…" come on top of it. A text of
    // exactly the limit is not cut and gets no mark.
    const Case cases[] = {
        {"exactly the limit", std::string(maxLogTextBytes, 'y'), std::string(maxLogTextBytes, 'y')},
        {"ASCII over the limit", ascii, std::string(maxLogTextBytes, 'x') + "…"},
        {"limit between letters", twoByte, twoByte.substr(0, maxLogTextBytes) + "…"},
        {"limit inside a letter", oddTwoByte, oddTwoByte.substr(0, maxLogTextBytes - 1) + "…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDataDir tmp;
        FakeClock clk;
        {
            DayLog log([&] { return tmp.path() + L"\\logs"; }, clk.fn());
            log.append(c.text, false);
        }
        EXPECT_EQ(slurp(tmp.fs() / "logs" / "2025-03-07.log"), "14:03:27.418 " + c.kept + "\r\n");
    }
}

TEST(DayLog, SmallFieldsArePadded) {
    TempDataDir tmp;
    FakeClock clk;
    // One-digit values in every field but the year, in the file name as well as in the line's
    // head.
    clk.now = {2025, 1, 2, 3, 4, 5, 6};
    DayLog log([&] { return tmp.path() + L"\\logs"; }, clk.fn());
    log.append("x", false);
    log.close();
    EXPECT_EQ(slurp(tmp.fs() / "logs" / "2025-01-02.log"), "03:04:05.006 x\r\n");
}

TEST(DayLog, MidnightStartsTheNextDaysFile) {
    TempDataDir tmp;
    FakeClock clk;
    clk.now = {2025, 3, 7, 23, 59, 59, 999};
    DayLog log([&] { return tmp.path() + L"\\logs"; }, clk.fn());
    log.append("before", false);
    clk.now = {2025, 3, 8, 0, 0, 0, 1};
    // Day 8 differs from the day of the open file, so append closes that file and opens the next
    // one before it writes.
    log.append("after", false);
    clk.now = {2025, 3, 8, 0, 0, 1, 0};
    // Still day 8, so this line goes into the file already open.
    log.append("again", true);
    log.close();
    EXPECT_EQ(slurp(tmp.fs() / "logs" / "2025-03-07.log"), "23:59:59.999 before\r\n");
    EXPECT_EQ(slurp(tmp.fs() / "logs" / "2025-03-08.log"), "00:00:00.001 after\r\n00:00:01.000 ! again\r\n");
}

TEST(DayLog, AppendsToTheDaysExistingFile) {
    TempDataDir tmp;
    FakeClock clk;
    // Each round builds and destroys a log, as two program runs on one day would. The file is
    // opened in append mode, so the second round keeps the first line.
    for (const char* t : {"one", "two"}) {
        DayLog log([&] { return tmp.path() + L"\\logs"; }, clk.fn());
        log.append(t, false);
    }
    EXPECT_EQ(slurp(tmp.fs() / "logs" / "2025-03-07.log"), "14:03:27.418 one\r\n14:03:27.418 two\r\n");
}

TEST(DayLog, UnopenableFolderDropsLinesUntilAnOpenSucceeds) {
    TempDataDir tmp;
    FakeClock clk;
    // The logs folder sits in a parent that does not exist yet: creating it
    // and opening the file both fail.
    DayLog log([&] { return tmp.path() + L"\\missing\\logs"; }, clk.fn());
    // A failed open returns before anything is written and leaves no file and no day recorded, so
    // the next append starts with another attempt.
    log.append("lost 1", false);
    log.append("lost 2", true);
    // The failed attempts must not have created the missing parent either.
    EXPECT_FALSE(fs::exists(tmp.fs() / "missing"));
    fs::create_directory(tmp.fs() / "missing");
    log.append("kept", false);   // same day: still retries the open
    log.close();
    EXPECT_EQ(slurp(tmp.fs() / "missing" / "logs" / "2025-03-07.log"), "14:03:27.418 kept\r\n");
}

TEST(DayLog, ProcessLogGoesToLogsOfTheDataFolder) {
    TempDataDir tmp;
    // logsDir asks for the data folder on each call, so it follows the temporary one.
    EXPECT_EQ(logsDir(), tmp.path() + L"\\logs");
    // The static call and the call through the object must reach the same log.
    DayLog::write("через статический вызов", false);
    dayLog().write("через объект", true);
    dayLog().close();   // the next test's data folder gets its own file
    std::string all;
    // The process log uses the real clock, so the file name is not known here, and two lines
    // written around midnight would lie in two files.
    for (const auto& e : fs::directory_iterator(tmp.fs() / "logs")) all += slurp(e.path());
    EXPECT_NE(all.find(" через статический вызов\r\n"), std::string::npos);
    EXPECT_NE(all.find(" ! через объект\r\n"), std::string::npos);
}

TEST(DayLog, LinesFromManyThreadsNeverInterleave) {
    TempDataDir tmp;
    FakeClock clk;
    // The threads read the fake clock at the same time, which works because nobody changes `now`
    // while they run.
    DayLog log([&] { return tmp.path() + L"\\logs"; }, clk.fn());
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&log, t] {
            // Both kinds of line are mixed, as every seventh is important and gets the longer
            // head.
            for (int i = 0; i < 200; ++i) log.append("поток " + std::to_string(t) + " строка " + std::to_string(i), i % 7 == 0);
        });
    for (auto& t : ts) t.join();
    log.close();
    std::istringstream in(slurp(tmp.fs() / "logs" / "2025-03-07.log"));
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        ASSERT_FALSE(line.empty());
        // getline removes the LF only, so a whole line still ends in CR.
        EXPECT_EQ(line.back(), '\r');
        EXPECT_EQ(line.rfind("14:03:27.418 ", 0), 0u) << line;
        // A second time stamp further along would mean that two threads' lines ran together.
        EXPECT_EQ(line.find("14:03:27.418", 1), std::string::npos) << line;
    }
    // Four threads with 200 lines each; fewer would mean lost lines.
    EXPECT_EQ(lines, 800);
}

TEST(NetLog, ConcurrentRepeatsLogOnce) {
    // Atomic because the hook runs outside the fold's lock and may be called on a worker thread.
    std::atomic<int> lines{0};
    std::string last;
    netLogHook = [&](const std::string& l) {
        lines.fetch_add(1);
        last = l;   // the second line comes from this thread alone
    };
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([] {
            // Each thread starts at i = 0, so whichever gets the lock first logs at tick
            // 30,000,000. The other 999 of the 1000 calls fall within the window and are counted.
            for (int i = 0; i < 250; ++i) netLogAt("race-test.example", "обрыв", 30'000'000 + i);
        });
    for (auto& t : ts) t.join();
    // Exactly 60,000 after the logged tick. The window is open below that value only, so this call
    // produces the second line.
    netLogAt("race-test.example", "обрыв", 30'000'000 + 60'000);
    // The hook refers to local variables and must be cleared before they go out of scope.
    netLogHook = nullptr;
    EXPECT_EQ(lines.load(), 2);
    EXPECT_EQ(last, "race-test.example: обрыв (и ещё 999 раз за минуту до этого)");
}

TEST(NetLogFold, RepeatsWithinAMinuteFoldIntoTheNextLine) {
    NetLogFold f;
    // Not 0, because a last-logged tick of 0 stands for a key that was never logged.
    const int64_t t0 = 1'000'000;
    EXPECT_EQ(f.take("api.example.com (напрямую)", "сокет закрыт", t0), "api.example.com (напрямую): сокет закрыт");
    EXPECT_EQ(f.take("api.example.com (напрямую)", "сокет закрыт", t0 + 1000), "");
    EXPECT_EQ(f.take("api.example.com (напрямую)", "сокет закрыт", t0 + 59'999), "");
    // The two calls in between were folded, and 61,000 ms have passed since the first line, so
    // this one is logged and reports 2. The count then starts again from zero.
    EXPECT_EQ(f.take("api.example.com (напрямую)", "сокет закрыт", t0 + 61'000),
              "api.example.com (напрямую): сокет закрыт (и ещё 2 раз за минуту до этого)");
    // The window restarts at the last logged line, not at the last repeat.
    EXPECT_EQ(f.take("api.example.com (напрямую)", "сокет закрыт", t0 + 61'000 + 59'999), "");
    // Counted from the line logged at 61,000 this is a full window. Counted from the repeat just
    // before, it would be 1 ms and the text would be folded.
    EXPECT_EQ(f.take("api.example.com (напрямую)", "сокет закрыт", t0 + 61'000 + 60'000),
              "api.example.com (напрямую): сокет закрыт (и ещё 1 раз за минуту до этого)");
}

TEST(NetLogFold, KeysAreSourceAndTextTogether) {
    NetLogFold f;
    EXPECT_NE(f.take("a.example", "ошибка", 5000), "");
    EXPECT_NE(f.take("b.example", "ошибка", 5001), "");    // other source
    EXPECT_NE(f.take("a.example", "ошибка 2", 5002), "");  // other text
    // The two other keys logged in between do not disturb the state of the first.
    EXPECT_EQ(f.take("a.example", "ошибка", 5003), "");       // the first key, folded
}

TEST(NetLogFold, PeerTextIsCleanedAndCutBeforeItBecomesAKey) {
    NetLogFold f;
    const std::string reason = "закрыто\r\n00:00:00.000 ! подделка";
    // Cleaning comes before the lookup. CR LF here and LF with a tab in the next call both turn
    // into two blanks, so both texts lead to one key.
    EXPECT_EQ(f.take("ws.example (напрямую)", reason, 5000),
              "ws.example (напрямую): закрыто  00:00:00.000 ! подделка");
    // The same text with other controls is the same key: folded.
    EXPECT_EQ(f.take("ws.example (напрямую)", "закрыто\n\t00:00:00.000 ! подделка", 5001), "");
    // Four times the limit: 1024 letters and "…" remain, and they form the key as well as the
    // line.
    const std::string body(maxNetTextBytes * 4, 'b');
    const std::string line = f.take("api.example", body, 5002);
    EXPECT_EQ(line, "api.example: " + std::string(maxNetTextBytes, 'b') + "…");
    // Texts that differ only past the limit fold together.
    EXPECT_EQ(f.take("api.example", body + "tail", 5003), "");
}

TEST(NetLogFold, DistinctTextsCannotGrowTheMapForEver) {
    NetLogFold f;
    int64_t t = 1'000'000;
    // Logged once and not again during the loop, so it becomes the oldest key and goes first when
    // room is needed.
    EXPECT_NE(f.take("peer.example", "старый", t++), "");
    EXPECT_NE(f.take("peer.example", "живой", t++), "");
    // 1536 different texts against 512 places, so the map fills and then drops one key for each
    // new one. Every 100th round logs the second key again, after moving the tick past the window
    // so that it is not folded; at most 100 new keys come between two such lines, too few to make
    // it the oldest.
    for (std::size_t i = 0; i < NetLogFold::maxKeys * 3; ++i) {
        EXPECT_NE(f.take("peer.example", "текст " + std::to_string(i), t++), "");
        // Logged again from time to time: the one logged longest ago goes first,
        // not the one added first.
        if (i % 100 == 0) f.take("peer.example", "живой", t + NetLogFold::windowMs), t += NetLogFold::windowMs + 1;
        // Checked in every round, because the old key has to go before the new one is added.
        EXPECT_LE(f.keys(), NetLogFold::maxKeys);
    }
    EXPECT_EQ(f.keys(), NetLogFold::maxKeys);
    // The oldest key was dropped: the same text is logged at once, not folded.
    EXPECT_NE(f.take("peer.example", "старый", t++), "");
    // The call just before logged this text, so it is known again and folds.
    EXPECT_EQ(f.take("peer.example", "старый", t++), "");
    // Last logged in round 1500, some 40 ms earlier. A key still in the map folds this close; a
    // dropped one would come back as a new line.
    EXPECT_EQ(f.take("peer.example", "живой", t++), "");   // still known, still folding
}

TEST(NetLog, HookGetsFinishedLinesAndNothingWhenFolded) {
    std::vector<std::string> got;
    netLogHook = [&](const std::string& l) { got.push_back(l); };
    // The fold behind netLogAt lives as long as the process, so a source shared with another test
    // would bring along that test's ticks and counts.
    const std::string src = "hook-test.example (прокси 1)";
    netLogAt(src, "нет ответа", 10'000'000);
    // 500 ms after the first line: folded, and the hook is not called at all.
    netLogAt(src, "нет ответа", 10'000'500);
    // 70,000 ms after the first line, so it is logged and reports the one repeat.
    netLogAt(src, "нет ответа", 10'070'000);
    netLogHook = nullptr;
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], src + ": нет ответа");
    EXPECT_EQ(got[1], src + ": нет ответа (и ещё 1 раз за минуту до этого)");
}

TEST(NetLog, WithoutHookTheLineIsDroppedButStillCounted) {
    netLogHook = nullptr;
    const std::string src = "nohook-test.example";
    // take records the tick before netLogAt looks at the hook, so a line that nobody receives
    // still opens the window.
    netLogAt(src, "сбой", 20'000'000);   // logged to nowhere, but stamped
    std::vector<std::string> got;
    netLogHook = [&](const std::string& l) { got.push_back(l); };
    netLogAt(src, "сбой", 20'000'100);   // folded: the stamp above holds
    // Exactly one window after the dropped line. The single text that arrives shows that both
    // earlier calls were counted against that line.
    netLogAt(src, "сбой", 20'060'000);
    netLogHook = nullptr;
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], src + ": сбой (и ещё 1 раз за минуту до этого)");
}

TEST(NetLog, RouterSendsBlocksAndPostponementsToTheJournal) {
    TempDataDir tmp;
    Journal j;
    std::vector<std::pair<std::string, bool>> heard;
    // Takes the place of the listener that installLogHooks sets, so journal entries are recorded
    // here and do not reach the daily log.
    j.listener = [&](const std::string& t, bool e) { heard.emplace_back(t, e); };
    // Routing goes by words within the line: the first two lines each contain one that leads to
    // the journal, the third has neither.
    routeNetLine("fapi.example: адрес временно заблокирован биржей", j);
    routeNetLine("fapi.example: подключения отложены на 30 с", j);
    routeNetLine("fapi.example: сокет оборван", j);
    // The process log is never destroyed, so its file stays open until it is closed by hand.
    dayLog().close();
    ASSERT_EQ(j.entries.size(), 2u);
    EXPECT_TRUE(j.entries[0].error);
    EXPECT_FALSE(j.entries[0].quiet);
    EXPECT_EQ(j.entries[0].key, "");
    EXPECT_EQ(j.entries[1].text, "fapi.example: подключения отложены на 30 с");
    // Each journal entry was also passed to the listener; the ordinary line was not.
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_TRUE(heard[1].second);
    // The ordinary line went straight to the daily log.
    std::string all;
    for (const auto& e : fs::directory_iterator(tmp.fs() / "logs")) all += slurp(e.path());
    EXPECT_NE(all.find(" fapi.example: сокет оборван\r\n"), std::string::npos);
    // Had routeNetLine written the blocked line to the daily log itself, the start-up listener
    // would write it a second time.
    EXPECT_EQ(all.find("заблокирован"), std::string::npos);
}

TEST(NetLog, InstalledHooksWriteJournalErrorsAsImportantLines) {
    TempDataDir tmp;
    Journal j;
    installLogHooks(j);
    // Runs the whole chain: the fold, the hook, routeNetLine, the journal, its listener and last
    // the daily log. The journal entry is an error, hence the "! " expected below.
    netLog("hooks-test.example (напрямую)", "адрес заблокирован биржей до 12:00");
    // Not an error, so the listener writes it without the mark.
    j.add("ордер выставлен", false, false, "BNF:BTCUSDT");
    // The installed hook refers to `j` and must not remain after `j` is gone.
    netLogHook = nullptr;
    j.listener = nullptr;
    dayLog().close();
    std::string all;
    for (const auto& e : fs::directory_iterator(tmp.fs() / "logs")) all += slurp(e.path());
    EXPECT_NE(all.find(" ! hooks-test.example (напрямую): адрес заблокирован биржей до 12:00\r\n"), std::string::npos);
    EXPECT_NE(all.find(" ордер выставлен\r\n"), std::string::npos);
    EXPECT_EQ(j.entries.size(), 2u);
}

TEST(DayLog, StartAndExitLines) {
    TempDataDir tmp;
    // With `restarted` set there are two lines, and just the second is important.
    writeStartLines("0.99.1", true);
    writeExitLine();
    dayLog().close();
    std::string all;
    for (const auto& e : fs::directory_iterator(tmp.fs() / "logs")) all += slurp(e.path());
    const auto a = all.find(" === Vantrel Dovarin 0.99.1 запущен ===\r\n");
    const auto b = all.find(" ! Запущен снова Windows после падения программы\r\n");
    const auto c = all.find(" === закрыто ===\r\n");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(c, std::string::npos);
    // The lines must stand in the order in which they were written.
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
}

TEST(PruneOldLogs, RemovesFilesOlderThan30DaysOnly) {
    TempDataDir tmp;
    const fs::path logs = tmp.fs() / "logs";
    fs::create_directories(logs / "dumps");
    // One fixed moment is used for the ages and for the call, so the time the test takes does not
    // shift them.
    const auto now = fs::file_time_type::clock::now();
    const auto day = std::chrono::hours(24);
    struct Case {
        const char* name;
        std::chrono::seconds age;
        bool kept;
    };
    // Only the age of the last write decides; names and extensions play no part. 30 days are
    // 2,592,000 seconds: one second more is deleted, one minute less is kept.
    const Case cases[] = {
        {"2025-01-01.log", std::chrono::duration_cast<std::chrono::seconds>(31 * day), false},
        {"crash-2025-01-01-120000.txt", std::chrono::seconds(logKeepSeconds + 1), false},
        {"2025-02-01.log", std::chrono::seconds(logKeepSeconds - 60), true},
        {"today.log", std::chrono::seconds(0), true},
    };
    for (const auto& c : cases) {
        std::ofstream(logs / c.name) << "x";
        fs::last_write_time(logs / c.name, now - c.age);
    }
    // Older than the limit but one level down. The pass lists only the folder itself and skips
    // entries that are not regular files.
    std::ofstream(logs / "dumps" / "old.dmp") << "x";
    fs::last_write_time(logs / "dumps" / "old.dmp", now - 40 * day);

    // Two of the four files are past the limit.
    EXPECT_EQ(pruneOldLogs(tmp.path() + L"\\logs", now), 2);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(logs / c.name), c.kept) << c.name;
    EXPECT_TRUE(fs::exists(logs / "dumps" / "old.dmp"));   // sub-folders are not touched
}

TEST(PruneOldLogs, MissingFolderIsNoError) {
    TempDataDir tmp;
    // The directory iterator reports the failure through its error code instead of throwing, so
    // the loop does not start and the count stays 0.
    EXPECT_EQ(pruneOldLogs(tmp.path() + L"\\nope", fs::file_time_type::clock::now()), 0);
}

}  // namespace
