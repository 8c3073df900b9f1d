/*
 * Checks how the journal parses, merges, orders and writes fills, and which fills its hooks let
 * in, by comparing the stored vectors or the bytes on disk with expected ones. File tests point a
 * journal at deals.txt in a temporary folder and call flushFileWrites after save, because save
 * does no more than queue the text. Hook tests go through the global dealsJournal pointer, so they
 * swap a journal in and put the earlier one back. Fields are often set directly, which bypasses
 * the dirty flag and change count that add and load maintain.
 */
#include "features/deals/deals_journal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "accounts/demo_acc.h"
#include "accounts/fast_model.h"
#include "core/data_folder.h"
#include "core/dates.h"
#include "core/file_writer.h"
#include "ladder/chart_deals.h"
#include "ladder/pos_view.h"
#include "listed_market.h"
#include "temp_data_dir.h"
#include "write_watch.h"

namespace fs = std::filesystem;

namespace {

// The defaults give a live fill without an id, the kind that add and the load may merge with a
// trade that has one. Fee and rate keep the struct's 0 and 1, which is why expected lines in the
// file show them as 0 and 1.
DealFill fill(std::int64_t t, bool buy, double price, double qty, std::string id = {}, bool demo = false) {
    DealFill f;
    f.time = t;
    f.buy = buy;
    f.price = price;
    f.qty = qty;
    f.id = std::move(id);
    f.demo = demo;
    return f;
}

void writeText(const std::wstring& path, const std::string& text) {
    // Binary mode keeps "\n" a single byte on Windows, so texts can be compared byte for byte. The
    // temporary stream closes at the end of the statement, so the file is complete before a load
    // reads it.
    std::ofstream(fsPath(path), std::ios::binary) << text;
}

// The journal of a test's data folder, loaded from `text` (none: no file).
struct LoadedJournal {
    // Declared before the journal because the constructor needs the folder to exist when it forms
    // the path and writes the file.
    TempDataDir dir;
    DealsJournal j;
    // A pointer tells a missing file (null) from an existing but empty one.
    explicit LoadedJournal(const std::string* text) {
        j.path = dir.path() + L"\\deals.txt";
        if (text) writeText(j.path, *text);
        j.load();
    }
};

// The one journal of the program, swapped in for a test and back after it.
class OneJournal : public ::testing::Test {
protected:
    // The swapped-in journal has no path and no callbacks: dealsSave would write nothing, and
    // spotCoin gives an empty coin for any key.
    void SetUp() override { saved_ = dealsSwapJournal(&j); }
    // Runs before the fixture and its journal are destroyed, so the global pointer is not left on
    // a dead object.
    void TearDown() override { dealsSwapJournal(saved_); }
    DealsJournal j;

private:
    DealsJournal* saved_ = nullptr;
};

}  // namespace

TEST(DealsJournalFile, SaveWritesEveryRecordInItsLine) {
    TempDataDir dir;
    DealsJournal j;
    j.path = dir.path() + L"\\deals.txt";
    j.resetTime = 1700000000000;
    j.anchors = {{"BNF:BTCUSDT", 1699999998000}, {"BNS:ETHBTC", 5}};
    // Set by hand because the fields here are filled without add; with the flag clear, save would
    // return before queueing anything.
    j.dirty = true;
    // Both numbers show the 15 significant digits of putNum: 0.1 + 0.2 is stored as slightly more
    // than 0.3 but written as 0.3, and a third becomes 0.333333333333333.
    DealFill a = fill(1700000000500, true, 0.1 + 0.2, 1.0 / 3, "t-1");
    a.fee = 0.00001234;
    a.rate = 1;
    a.liquidation = true;
    // The two magnitudes force the exponent form of %.15g: 1e15 needs 16 digits before the point,
    // and 2e-5 lies below the 1e-4 limit of plain notation.
    DealFill b = fill(1700000000400, false, 1e15, 2e-5, {}, true);
    b.rate = 65000.5;
    // Listed in ascending time, as the journal requires: textLocked writes the stored order and
    // does not sort.
    j.fills["BNF:BTCUSDT"] = {b, a};
    j.save();
    // Waits for the queued bytes to reach the disk; reading straight after save could find no file
    // yet.
    ASSERT_TRUE(flushFileWrites());
    EXPECT_EQ(readFile(j.path),
              "R\t1700000000000\n"
              "A\tBNF:BTCUSDT\t1699999998000\n"
              "A\tBNS:ETHBTC\t5\n"
              "F\tBNF:BTCUSDT\t1700000000400\t1\t0\t1e+15\t2e-05\t0\t65000.5\t0\t-\n"
              "F\tBNF:BTCUSDT\t1700000000500\t0\t1\t0.3\t0.333333333333333\t1.234e-05\t1\t1\tt-1\n");
    EXPECT_FALSE(j.dirty);
    // Not dirty: nothing is queued again.
    j.save();
    std::string pending;
    EXPECT_FALSE(pendingFileWrite(j.path, pending));
}

// What load keeps of each file: the fills of the key, in order, as
// "time buy price qty liq id" with "demo" in front of demo fills.
TEST(DealsJournalFile, LoadRules) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> fills;   // of key K
        // Whether the load alone must lead to a rewrite. Dropped fills and twins set the flag,
        // while re-sorting or skipping an unreadable line leaves it clear.
        bool dirty;
    };
    auto line = [](const std::string& rest) { return "F\tK\t" + rest + "\n"; };
    // Twins at load may lie 5000 ms apart, and the fill with the id survives at its own time. In
    // the nearest-pair row the gaps to T1 are 2100 and 100 ms: the fill at 3000 goes, T1 is then
    // taken, and the one at 1000 stays. In the damaged row "12abc" reads as 12 and "1e" as 1,
    // while the second line, a live fill of price -3, is dropped and makes the journal dirty.
    // Non-finite numbers drop demo fills too.
    const Case cases[] = {
        {"nine fields: no liquidation, empty id", line("5\t0\t1\t10\t2\t0\t1"), {"5 1 10 2 0 "}, false},
        {"a dash is an empty id, ten fields", line("5\t0\t0\t10\t2\t0\t1\t1\t-"), {"5 0 10 2 1 "}, false},
        {"eight fields are no fill", line("5\t0\t0\t10\t2\t0\t1").substr(0, 14) + "\n", {}, false},
        {"time order whatever the file's",
         line("9\t0\t1\t10\t1\t0\t1\t0\tb") + line("3\t0\t1\t11\t1\t0\t1\t0\ta"),
         {"3 1 11 1 0 a", "9 1 10 1 0 b"},
         false},
        {"a live fill of price 0 goes, a demo one stays",
         line("1\t0\t1\t0\t1\t0\t1\t0\tx") + line("2\t1\t1\t0\t1\t0\t1\t0\t-"),
         {"demo 2 1 0 1 0 "},
         true},
        {"a twin without id goes (1500 ms)",
         line("1000\t0\t1\t10\t1\t0\t1\t0\t-") + line("2500\t0\t1\t10\t1\t0\t1\t0\tT7"),
         {"2500 1 10 1 0 T7"},
         true},
        {"5001 ms apart is no twin",
         line("1000\t0\t1\t10\t1\t0\t1\t0\t-") + line("6001\t0\t1\t10\t1\t0\t1\t0\tT7"),
         {"1000 1 10 1 0 ", "6001 1 10 1 0 T7"},
         false},
        {"a reconciliation fill has no twin",
         line("1000\t0\t0\t10\t1\t0\t1\t0\t-") + line("1001\t0\t0\t10\t1\t0\t1\t0\tsync:1001"),
         {"1000 0 10 1 0 ", "1001 0 10 1 0 sync:1001"},
         false},
        {"the nearest pair first, one id for one fill",
         line("1000\t0\t1\t10\t1\t0\t1\t0\t-") + line("3000\t0\t1\t10\t1\t0\t1\t0\t-") +
             line("3100\t0\t1\t10\t1\t0\t1\t0\tT1"),
         {"1000 1 10 1 0 ", "3100 1 10 1 0 T1"},
         true},
        {"other sides and demo fills are no twins",
         line("1000\t0\t1\t10\t1\t0\t1\t0\t-") + line("1000\t0\t0\t10\t1\t0\t1\t0\tT1") +
             line("1000\t1\t1\t10\t1\t0\t1\t0\tT2"),
         {"1000 1 10 1 0 ", "1000 0 10 1 0 T1", "demo 1000 1 10 1 0 T2"},
         false},
        {"damaged numbers read as their leading number or 0",
         line("12abc\t0\t1\t7.5x\t1e\tfee\t1") + line("zz\t0\t1\t-3\t1\t0\t1"),
         {"12 1 7.5 1 0 "},
         true},
        {"NaN and infinite numbers are no fills",
         line("1\t1\t1\tnan\t1\t0\t1") + line("2\t1\t1\t5\tinf\t0\t1") + line("3\t1\t1\t5\t1\t0\t1"),
         {"demo 3 1 5 1 0 "},
         true},
        {"other letters and long first fields are ignored",
         "FF\tK\t1\t0\t1\t1\t1\t0\t1\nX\tK\n\nR\n" + line("4\t0\t1\t1\t1\t0\t1"),
         {"4 1 1 1 0 "},
         false},
    };
    for (const Case& c : cases) {
        LoadedJournal l(&c.text);
        std::vector<std::string> got;
        for (const DealFill& f : l.j.fills["K"]) {
            char b[128];
            // The id is appended after the last space, so a fill without one leaves an expected
            // text that ends in a blank.
            std::snprintf(b, sizeof b, "%s%lld %d %.15g %.15g %d ", f.demo ? "demo " : "", (long long)f.time,
                          f.buy ? 1 : 0, f.price, f.qty, f.liquidation ? 1 : 0);
            got.push_back(b + f.id);
        }
        EXPECT_EQ(got, c.fills) << c.name;
        EXPECT_EQ(l.j.dirty, c.dirty) << c.name;
        // The count starts at 1 and a parse raises it at least once, even when nothing was
        // dropped, so deals cached before the load no longer match.
        EXPECT_GE(l.j.changes, 2) << c.name;
    }
}

// Lines the load cannot read are left out of the next save: the file as it
// lay is kept aside first and the day log says how many were skipped. The
// live fill of price 0, which the next save drops by rule, keeps nothing.
TEST(DealsJournalFile, SkippedLinesAreLoggedAndTheFileKeptAside) {
    struct Case {
        const char* name;
        std::string text;
        bool kept;
    };
    // Spelled exactly as textLocked would write it, with the reset line and the "0" and id fields
    // included, so it can reappear unchanged at the head of the next save.
    const std::string good = "R\t0\nF\tK\t1\t0\t1\t10\t1\t0\t1\t0\tA\n";
    const Case cases[] = {
        {"a whole file", good, false},
        {"a live fill of price 0", good + "F\tK\t2\t0\t1\t0\t1\t0\t1\t0\tB\n", false},
        {"a cut fill line", good + "F\tK\t2\t0\t1\n", true},
        {"a line of no record", "garbage\n" + good, true},
        {"a NaN price", good + "F\tK\t2\t0\t1\tnan\t1\t0\t1\t0\tB\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedJournal l(&c.text);
        // Makes the journal dirty, since a skipped line by itself does not and save would then do
        // nothing. Time 5 is later than the fills of the texts, so the new line lands behind the
        // good part.
        l.j.add("K", fill(5, false, 11, 1, "C"));
        l.j.save();
        ASSERT_TRUE(flushFileWrites());
        const std::wstring kept = keptAsideAs(l.j.path);
        EXPECT_EQ(!kept.empty(), c.kept);
        if (c.kept) {
            // The copy holds the whole original text, unreadable line included, not just what was
            // skipped.
            EXPECT_EQ(readFile(kept), c.text);
            EXPECT_NE(l.dir.logText().find("deals.txt: "), std::string::npos);
        }
        EXPECT_EQ(readFile(l.j.path).substr(0, good.size()), good);
    }
}

TEST(DealsJournalFile, ResetAnchorsAndAMissingFile) {
    // A repeated anchor overwrites the earlier one, so K ends at 12. The line for L has two fields
    // instead of three and creates no anchor.
    const std::string text = "R\t77\nA\tK\t10\nA\tK\t12\nA\tL\n";
    LoadedJournal l(&text);
    EXPECT_EQ(l.j.resetTime, 77);
    EXPECT_EQ(l.j.anchors, (std::map<std::string, std::int64_t>{{"K", 12}}));
    LoadedJournal none(nullptr);
    EXPECT_TRUE(none.j.fills.empty());
    EXPECT_EQ(none.j.resetTime, 0);
}

TEST(DealsJournalFile, ALiveFillOfPriceZeroIsGoneAfterTheNextSave) {
    const std::string text = "F\tK\t1\t0\t1\t0\t1\t0\t1\t0\tx\nF\tK\t2\t1\t1\t0\t1\t0\t1\t0\t-\n";
    LoadedJournal l(&text);
    // No fill is added first: dropping the live fill at load has already set dirty, and that is
    // enough for save to rewrite the file.
    l.j.save();
    ASSERT_TRUE(flushFileWrites());
    EXPECT_EQ(readFile(l.j.path), "R\t0\nF\tK\t2\t1\t1\t0\t1\t0\t1\t0\t-\n");
}

// A year of fills is read whole: more than the 16 MiB of other state files,
// with overlong lines and many fills of one key.
TEST(DealsJournalFile, ReadsBeyondTheStateFileLimitAndSurvivesBadLines) {
    constexpr int count = 300000;
    std::string text;
    // These lines have no tab, so the whole 2 MiB is the first field; its size is not 1 and the
    // parser moves on to the next line.
    for (int i = 0; i < 4; ++i) text += std::string(2 << 20, 'x') + "\n";   // 2 MB lines
    // Two million digits overflow a 64-bit integer, from_chars reports out of range and readInt
    // returns 0. The other fields are valid, so the fill is kept.
    text += "F\tK\t" + std::string(2 << 20, '7') + "\t0\t1\t1\t1\t0\t1\n";
    text.reserve(text.size() + std::size_t(48) * count + 64);
    for (int i = 0; i < count; ++i) {
        char b[64];
        // Written as demo fills, so dropTwins finds no candidates among them and the count must
        // come out exact.
        std::snprintf(b, sizeof b, "F\tBNF:BTCUSDT\t%d\t1\t1\t10\t1\t0\t1\t0\t-\n", i);
        text += b;
    }
    // A change of key after the long run checks that the parser leaves its remembered list and
    // does not append this fill to the previous key.
    text += "F\tLAST\t1\t1\t1\t10\t1\t0\t1\n";
    // Guards the test's premise: about 10 MiB of overlong lines plus 300000 lines of up to 38
    // bytes must exceed the ordinary limit, or the larger one would go untested.
    ASSERT_GT(text.size(), maxStateFileBytes);
    LoadedJournal l(&text);
    const std::vector<DealFill>& v = l.j.fills["BNF:BTCUSDT"];
    ASSERT_EQ(v.size(), std::size_t(count));
    EXPECT_EQ(v.back().time, count - 1);
    EXPECT_EQ(l.j.fills["LAST"].size(), 1u);
    EXPECT_EQ(l.j.fills["K"].size(), 1u);   // the overlong time reads as 0
}

// Each row: fills added in order (key K) and what the key then holds.
TEST(DealsJournalAdd, DuplicatesAreStoredOnce) {
    struct Case {
        const char* name;
        std::vector<DealFill> adds;
        std::vector<std::string> held;   // "time id"
    };
    // With an id on one side, the 1000 ms limit is inclusive, and the held fill keeps its own time
    // when it takes the id: 1000 and 1800 become "1000 A". At 1500 ms add keeps both, though a
    // load of the same two would merge them, its window being 5000 ms. Without any id the times
    // must be equal, so 5 and 6 stay apart.
    const Case cases[] = {
        {"the same trade id from the stream and the history", {fill(1, true, 10, 1, "A"), fill(900, true, 10, 1, "A")}, {"1 A"}},
        {"different ids are different trades", {fill(1, true, 10, 1, "A"), fill(1, true, 10, 1, "B")}, {"1 A", "1 B"}},
        {"no id, then the id 800 ms later: one, with the id", {fill(1000, true, 10, 1), fill(1800, true, 10, 1, "A")}, {"1000 A"}},
        {"the id first, then none 1000 ms later", {fill(1000, true, 10, 1, "A"), fill(2000, true, 10, 1)}, {"1000 A"}},
        {"1500 ms apart: both", {fill(1000, true, 10, 1), fill(2500, true, 10, 1, "A")}, {"1000 ", "2500 A"}},
        {"two without id in one millisecond", {fill(5, true, 10, 1), fill(5, true, 10, 1)}, {"5 "}},
        {"two without id 1 ms apart", {fill(5, true, 10, 1), fill(6, true, 10, 1)}, {"5 ", "6 "}},
        {"another side", {fill(5, true, 10, 1), fill(5, false, 10, 1)}, {"5 ", "5 "}},
        {"another price", {fill(5, true, 10, 1), fill(5, true, 10.01, 1)}, {"5 ", "5 "}},
        {"a demo and a live fill alike", {fill(5, true, 10, 1), fill(5, true, 10, 1, {}, true)}, {"5 ", "5 "}},
        {"two demo fills of one order in one millisecond",
         {fill(5, true, 10, 1, {}, true), fill(5, true, 10, 1, {}, true)},
         {"5 ", "5 "}},
        {"kept in time order", {fill(9, true, 10, 1), fill(3, true, 11, 1), fill(6, true, 12, 1)}, {"3 ", "6 ", "9 "}},
    };
    for (const Case& c : cases) {
        DealsJournal j;
        for (const DealFill& f : c.adds) j.add("K", f);
        std::vector<std::string> held;
        for (const DealFill& f : j.fills["K"]) held.push_back(std::to_string(f.time) + " " + f.id);
        EXPECT_EQ(held, c.held) << c.name;
    }
}

TEST(DealsJournalAdd, ChangesAndLiveSequence) {
    DealsJournal j;
    const std::int64_t c0 = j.changes;
    j.add("K", fill(1, true, 10, 1));
    // A demo fill counts as a change but takes no live sequence number, so liveSeq stays at 1 and
    // L is absent from lastLiveSeq.
    j.add("L", fill(2, true, 10, 1, {}, true));
    j.add("K", fill(1, true, 10, 1));   // a duplicate changes nothing
    EXPECT_EQ(j.changes, c0 + 2);
    EXPECT_TRUE(j.dirty);
    EXPECT_EQ(j.liveSeq, 1);
    EXPECT_EQ(j.lastLiveSeq, (std::map<std::string, std::int64_t>{{"K", 1}}));
    // 799 ms after the held fill at time 1, thus within the 1000 ms window. The file must be
    // rewritten for the id, but the sequence stands still because no trade was added.
    j.add("K", fill(800, true, 10, 1, "id"));   // takes the id: a change, no new fill
    EXPECT_EQ(j.changes, c0 + 3);
    EXPECT_EQ(j.liveSeq, 1);
}

// A write that fails is not lost: the bytes stay queued and reach the disk
// when it can be written, without another change of the journal; the user
// hears of it once.
TEST(DealsJournalSave, AFailedWriteIsKeptAndWrittenLater) {
    TempDataDir dir;
    DealsJournal j;
    j.path = dir.path() + L"\\sub\\deals.txt";   // no such folder yet
    int notes = 0;
    // The callback holds a reference to this local counter, so it has to be removed before the
    // test returns.
    setFileWriteFailNote(j.path, [&notes](const std::string&) { ++notes; });
    j.add("K", fill(1, true, 10, 1, "A"));
    j.save();
    EXPECT_FALSE(flushFileWrites());
    // The second failure shows two things: the bytes are still queued after the first, and the
    // user is not told again, as the count of 1 below confirms.
    EXPECT_FALSE(flushFileWrites());
    fs::create_directories(dir.fs() / "sub");
    // No save comes before this: the journal has been clean since its text was queued, so the file
    // can only come from the writer's own retry.
    EXPECT_TRUE(flushFileWrites());
    EXPECT_EQ(readFile(j.path), "R\t0\nF\tK\t1\t0\t1\t10\t1\t0\t1\t0\tA\n");
    EXPECT_EQ(notes, 1);
    setFileWriteFailNote(j.path, nullptr);
}

// Saves of several threads (the tick, the sync threads) each queue the text
// they formatted; the file ends with the newest one, never an older text
// queued late.
TEST(DealsJournalSave, SavesOfSeveralThreadsLeaveTheNewestText) {
    TempDataDir dir;
    DealsJournal j;
    j.path = dir.path() + L"\\deals.txt";
    // Rounds of four threads let go at once, each adding a fill and saving:
    // after each round the file is the journal's text as it stands.
    for (int round = 0; round < 30; ++round) {
        // Holds the threads until all four exist, so that their adds and saves overlap as much as
        // possible.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                while (!go.load()) std::this_thread::yield();
                // One key per thread and a new id per round, so no fill is taken for a duplicate
                // and the text grows with each add.
                j.add("K" + std::to_string(t), fill(round, true, 10, 1, std::to_string(round)));
                j.save();
            });
        go = true;
        for (std::thread& t : threads) t.join();
        ASSERT_TRUE(flushFileWrites());
        std::string text;
        {
            std::lock_guard<std::mutex> lock(j.mu);
            // Holds whatever the interleaving: each thread saves after its add, and if another
            // thread's save has already cleared the flag, the text queued there included this
            // fill.
            ASSERT_FALSE(j.dirty);
            text = j.textLocked();
        }
        ASSERT_EQ(readFile(j.path), text) << "round " << round;
    }
}

// The file on the disk is never rewritten in place: until the writer has
// the new file flushed and renamed over, the old one is whole.
TEST(DealsJournalSave, TheOldFileStaysWholeUntilTheNewOneReplacesIt) {
    TempDataDir dir;
    DealsJournal j;
    j.path = dir.path() + L"\\deals.txt";
    // In the exact form save writes, so the final file can be expected as this text plus one line.
    const std::string old = "R\t0\nF\tK\t1\t0\t1\t10\t1\t0\t1\t0\tA\n";
    writeText(j.path, old);
    j.load();
    WriteWatch watch;
    watch.holdFirst = true;
    // An unrelated file occupies the writer, which leaves the journal's save waiting in the queue
    // while the old file is read.
    queueFileWrite(dir.path() + L"\\other.txt", "x");
    watch.waitWrites(1);   // the writer holds: the save stays queued
    j.add("K", fill(2, false, 11, 1, "B"));
    j.save();
    EXPECT_EQ(readFile(j.path), old);
    watch.release();
    ASSERT_TRUE(flushFileWrites());
    EXPECT_EQ(readFile(j.path), old + "F\tK\t2\t0\t0\t11\t1\t0\t1\t0\tB\n");
}

TEST_F(OneJournal, StreamFillsCountOnlyOnAnchoredKeysFromTheAnchor) {
    ListedMarket m("HLF", {listedCoin("BTC", "USDC")});
    j.anchors["HLF:BTCUSDC"] = 1000;
    // The anchor of 0 lets any time through, so the catalogue check alone can refuse this key.
    j.anchors["HLF:ETHUSDC"] = 0;   // not in the catalogue
    auto deal = [](std::int64_t ms, std::string id) {
        StreamDeal d;
        d.ms = ms;
        d.buy = true;
        d.price = 50000;
        d.qty = 0.1;
        d.fee = 2;
        d.feeAsset = "USDC";
        d.liquidation = true;
        d.id = std::move(id);
        return d;
    };
    // The anchor is inclusive: 999 is before 1000 and is refused, while 1000 itself is recorded.
    dealsOnFill(m.market, "BTCUSDC", deal(999, "early"));
    dealsOnFill(m.market, "BTCUSDC", deal(1000, "t1"));
    dealsOnFill(m.market, "ETHUSDC", deal(5000, "t2"));
    dealsOnFill(m.market, "SOLUSDC", deal(5000, "t3"));   // never traded from here
    // Refused trades return before add, so they do not even leave an empty list under their key.
    ASSERT_EQ(j.fills.size(), 1u);
    const std::vector<DealFill>& v = j.fills["HLF:BTCUSDC"];
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].id, "t1");
    EXPECT_EQ(v[0].time, 1000);
    EXPECT_FALSE(v[0].demo);
    EXPECT_TRUE(v[0].liquidation);
    EXPECT_DOUBLE_EQ(v[0].fee, 2);
    EXPECT_DOUBLE_EQ(v[0].rate, 1);
}

TEST_F(OneJournal, DemoFillsTakeTheDollarRateOfTheirQuote) {
    std::vector<SymbolInfo> rows{listedCoin("ETH", "BTC"), listedCoin("BTC", "USDT")};
    // This price supplies the dollar value of BTC, the quote of the first pair: its rate becomes
    // 60000 and its fee 0.0001 * 60000 = 6 dollars. USDT is a stable coin, so the second pair has
    // rate 1 and its fee stays 3.
    rows[1].lastPrice = 60000;
    ListedMarket m("BNS", rows);
    const std::int64_t before = nowMs();
    dealsOnDemoFill("BNS:ETHBTC", true, 0.05, 2, 0.0001);
    dealsOnDemoFill("BNS:BTCUSDT", false, 60000, 1, 3);
    const DealFill& a = j.fills["BNS:ETHBTC"].at(0);
    EXPECT_TRUE(a.demo);
    EXPECT_GE(a.time, before);
    EXPECT_LE(a.time, nowMs());
    EXPECT_DOUBLE_EQ(a.rate, 60000);
    EXPECT_DOUBLE_EQ(a.fee, 6);
    EXPECT_TRUE(a.id.empty());
    const DealFill& b = j.fills["BNS:BTCUSDT"].at(0);
    EXPECT_DOUBLE_EQ(b.rate, 1);
    EXPECT_DOUBLE_EQ(b.fee, 3);
    EXPECT_TRUE(j.lastLiveSeq.empty());
}

TEST_F(OneJournal, TheFirstOrderActionAnchorsTwoSecondsBefore) {
    SymbolInfo s;
    parseMarket("BNF", s.market);
    s.symbol = "BTCUSDT";
    // The clock is read before and after the call, and the anchor must lie between the two
    // readings less 2000 ms; an exact value could not be known.
    const std::int64_t before = nowMs();
    dealsOnOrder(s);
    const std::int64_t at = j.anchors.at("BNF:BTCUSDT");
    EXPECT_GE(at, before - 2000);
    EXPECT_LE(at, nowMs() - 2000);
    const std::int64_t c = j.changes;
    // Goes through dealsOnOrder again, which must keep the first anchor: a later one would shut
    // out stream trades made since the first order.
    dealsOnFillSeen(s);   // anchored already: no change
    EXPECT_EQ(j.anchors.at("BNF:BTCUSDT"), at);
    EXPECT_EQ(j.changes, c);
}

TEST(DealsJournalHooks, NoJournalNoWork) {
    // With a null pointer each hook has to return before it touches the journal's mutex or looks
    // at its arguments, even the default-made ones passed here.
    DealsJournal* saved = dealsSwapJournal(nullptr);
    dealsOnDemoFill("BNF:BTCUSDT", true, 1, 1, 0);
    dealsOnOrder(SymbolInfo{});
    dealsOnFill(0, "BTCUSDT", StreamDeal{});
    dealsSave();
    EXPECT_EQ(dealsJournal, nullptr);
    dealsSwapJournal(saved);
}

TEST(DealsJournalCoins, SpotCoinAndSameCoinKeys) {
    DealsJournal j;
    j.isSpotKey = [](const std::string& k) { return k.rfind("BNS:", 0) == 0 || k.rfind("OKS:", 0) == 0; };
    // The market prefix is part of the coin: "BNS:BTCUSDT" gives "BNS:BTC" and "OKS:BTC-USDT"
    // gives "OKS:BTC", so the same coin on two markets does not match.
    j.coinOf = [](const std::string& k) { return k.substr(0, 4) + k.substr(4, 3); };
    // Indexing creates empty lists, which is enough because sameCoinKeys looks at the keys and not
    // at the fills.
    for (const char* k : {"BNS:BTCUSDT", "BNS:BTCUSDC", "BNS:ETHUSDT", "OKS:BTC-USDT", "BNF:BTCUSDT"}) j.fills[k];
    EXPECT_EQ(j.spotCoin("BNF:BTCUSDT"), "");
    EXPECT_EQ(j.spotCoin("BNS:BTCUSDT"), "BNS:BTC");
    EXPECT_EQ(j.sameCoinKeys("BNS:BTCUSDT"), (std::vector<std::string>{"BNS:BTCUSDT", "BNS:BTCUSDC"}));
    // The key asked for comes first even though the journal holds no fills of it; the others
    // follow in map order, USDC before USDT.
    EXPECT_EQ(j.sameCoinKeys("BNS:BTCEUR"), (std::vector<std::string>{"BNS:BTCEUR", "BNS:BTCUSDC", "BNS:BTCUSDT"}));
    EXPECT_EQ(j.sameCoinKeys("BNF:BTCUSDT"), (std::vector<std::string>{"BNF:BTCUSDT"}));
    j.lastLiveSeq = {{"BNS:BTCUSDC", 7}, {"BNS:ETHUSDT", 9}, {"BNF:BTCUSDT", 8}};
    // The key has no number of its own and takes 7 from the USDC pair of its coin. The higher 9
    // belongs to another coin, and 8 to a futures key, which has no spot coin.
    EXPECT_EQ(j.latestLiveSeq("BNS:BTCUSDT"), 7);
    EXPECT_EQ(j.latestLiveSeq("BNF:BTCUSDT"), 8);
    EXPECT_EQ(j.latestLiveSeq("BNF:ETHUSDT"), 0);
}

TEST(DealsJournalInit, DealsSpotKeyLooksUpTheMarketCode) {
    // The code must match in full and in case: "BNSX" and "bns" fail. Without a colon the whole
    // key is the code, as in "KRS", and with two colons the first one ends it.
    const std::pair<const char*, bool> cases[] = {
        {"BNS:BTCUSDT", true}, {"BNF:BTCUSDT", false}, {"PLS:BTC_USDT", true}, {"KRS", true},
        {"HLF", false},        {"", false},            {":BTCUSDT", false},    {"bns:BTCUSDT", false},
        {"BNSX:BTC", false},   {"XXS:BTCUSDT", false}, {"BN:S", false},        {"GTS:A:B", true},
    };
    for (const auto& [key, spot] : cases) EXPECT_EQ(dealsSpotKey(key), spot) << key;
}

// Start-up's journal: deals.txt of the data folder, the callbacks, the
// accounts' fill hooks and the ladders' questions.
TEST(DealsJournalInit, DealsInitLoadsTheFileAndInstallsTheHooks) {
    TempDataDir dir;
    writeText(dir.path() + L"\\deals.txt", "A\tBNF:BTCUSDT\t5\nF\tBNF:BTCUSDT\t10\t0\t1\t100\t2\t0\t1\t0\tA\n");
    DealsJournal* saved = dealsJournal;
    // dealsInit overwrites these process-wide hooks, so they are remembered here and put back at
    // the end for the tests that run later.
    const auto demoFill = demoAcc.onFill;
    const auto onDeal = fastModel().onDeal;
    const auto cost = dealsOpenCostHook;
    const auto latest = dealsLatestHook;
    const auto chart = chartDealsHook;
    dealsInit();
    ASSERT_NE(dealsJournal, nullptr);
    ASSERT_NE(dealsJournal, saved);
    DealsJournal& j = *dealsJournal;
    EXPECT_EQ(j.path, dir.path() + L"\\deals.txt");
    EXPECT_EQ(j.fills["BNF:BTCUSDT"].size(), 1u);
    ASSERT_TRUE(j.isSpotKey && j.isDust && j.coinOf);
    EXPECT_TRUE(j.isSpotKey("OKS:BTC-USDT"));
    EXPECT_FALSE(j.isSpotKey("OKF:BTC-USDT-SWAP"));
    EXPECT_EQ(j.spotCoin("OKF:BTC-USDT-SWAP"), "");
    // An instrument that the catalogue does not know is not called dust, however small the
    // quantity.
    EXPECT_FALSE(j.isDust("BNS:NOSUCH", 1e-9, 1));   // not in the catalogue
    EXPECT_TRUE(demoAcc.onFill && fastModel().onDeal && dealsOpenCostHook && dealsLatestHook && chartDealsHook);
    const std::vector<DealRow> rows = chartDealsHook();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].key, "BNF:BTCUSDT");
    EXPECT_EQ(rows[0].flag, 1);
    ASSERT_EQ(rows[0].fills.size(), 1u);
    EXPECT_EQ(rows[0].fills[0].side, 1);
    // Price times quantity times the dollar rate: 100 * 2 * 1 = 200.
    EXPECT_DOUBLE_EQ(rows[0].fills[0].usd, 200);
    double qty = 0, usd = 0;
    // A threshold of 0 admits an open deal of any worth. The one loaded buy is still open, so its
    // quantity of 2 and average of 100 dollars come back.
    EXPECT_TRUE(dealsOpenCostHook("BNF:BTCUSDT", 0, qty, usd));
    EXPECT_DOUBLE_EQ(qty, 2);
    EXPECT_DOUBLE_EQ(usd, 100);
    // parseLocked fills the lists without touching lastLiveSeq, so trades read from the file do
    // not look like fresh ones to whoever asks for the latest number.
    EXPECT_EQ(dealsLatestHook("BNF:BTCUSDT"), 0);   // loaded fills are not new
    demoAcc.onFill = demoFill;
    fastModel().onDeal = onDeal;
    dealsOpenCostHook = cost;
    dealsLatestHook = latest;
    chartDealsHook = chart;
    dealsSwapJournal(saved);   // the test's journal is left to the end, as start-up's is
}
