// The program's reader and writer of recording files held against a second,
// independent one (tests/replay/rtr_format.py, written from the format alone).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "core/symbols.h"

#include "core/format.h"
#include "features/replay/rtr_test_kit.h"
#include "temp_data_dir.h"

namespace {

using namespace rtrkit;

// Empty when VD_SOURCE_DIR is unset or empty; the two tests that call the script skip on that.
std::string script() {
    const char* root = std::getenv("VD_SOURCE_DIR");
    return root && *root ? std::string(root) + "/tests/replay/rtr_format.py" : std::string();
}

// Collects what the command prints to standard output; standard error is not captured. A failing
// exit status adds a marker to the text, so a comparison fails even if the output up to then was
// right.
std::string run(const std::string& cmd) {
    std::string out;
    if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        if (::pclose(p) != 0) out += "\n(failed)";
    }
    return out;
}

// The tests join paths with backslashes as the program does; the shell command needs the host's
// own form.
std::string hostPath(const std::string& utf8) { return fsPath(utf8Path(utf8)).string(); }

// Writes 40 blocks 20 s apart, compacts them into a second file and has both readers dump each
// file. Each file is compared with its own dump, not the two files with each other.
TEST(RtrFormatPython, WhatTheRecorderWritesDecodesThereTheSame) {
    if (script().empty()) GTEST_SKIP() << "VD_SOURCE_DIR not set";
    TempDataDir tmp;
    const std::string plain = toUtf8(tmp.path()) + "\\p.rtr";
    const std::string group = toUtf8(tmp.path()) + "\\g.rtr";
    {
        auto w = writerTo(plain);
        for (int i = 0; i < 40; ++i) {
            blockAt(*w, 1700042400000 + 20000LL * i, i % 5);
            // own state: position, orders and a fill in every other block
            if (i % 2) {
                w->sample(1700042400000 + 20000LL * i + 1000, {{99.5, 1}}, {});   // a new block without asks
                w->posQty = -0.25 * i;
                w->posEntry = i % 4 ? 101.5 : NAN;
                w->posExtra = NAN;
                w->position(1700042400000 + 20000LL * i + 1100);
                w->orderList = {{true, false, true, 99, 0.5}, {false, true, false, 102, 0.25}};
                w->orders(1700042400000 + 20000LL * i + 1200);
                // The fill's body goes into the buffer by hand right after its event: a side byte
                // of 1 for a buy, then price and quantity as doubles. The block must still be open
                // for this, so closeBlock comes last.
                w->event(1700042400000 + 20000LL * i + 1300, rtrFill);
                w->buf += '\x01';
                putF64(w->buf, 99.25);
                putF64(w->buf, 0.125);
                w->closeBlock();
            }
        }
        w->closeFile();
    }
    std::uint64_t before = 0, after = 0;
    ASSERT_TRUE(rtrCompact(plain, group, 19, before, after, 30));
    for (const std::string& f : {plain, group}) {
        SCOPED_TRACE(f);
        const std::string mine = fileText(f);
        // Without a minimum size two empty dumps would count as equal.
        ASSERT_GT(mine.size(), 1000u);
        EXPECT_EQ(run("python3 '" + script() + "' dump '" + hostPath(f) + "'"), mine);
    }
}

TEST(RtrFormatPython, FileMadeThereDecodesHere) {
    if (script().empty()) GTEST_SKIP() << "VD_SOURCE_DIR not set";
    TempDataDir tmp;
    const std::string f = toUtf8(tmp.path()) + "\\hand.rtr";
    ASSERT_EQ(run("python3 '" + script() + "' make '" + hostPath(f) + "'"), "");
    const std::string mine = fileText(f);
    EXPECT_EQ(mine, run("python3 '" + script() + "' dump '" + hostPath(f) + "'"));
    // The literal text catches a mistake that both readers share. Lines start with time and tag;
    // "99.9x0" in the tag 2 line is a level that goes, and the tag 5 line ends in nan because the
    // short form has no third value.
    EXPECT_EQ(mine,
              "1700042400000 1 b 100x0.005 99.9x0.007 a 100.1x0.003\n"
              "1700042400000 7 0.5 99.75 nan\n"
              "1700042400000 6 101:99.5x0.25 010:98x1\n"
              "1700042400150 2 b 99.8x0.002 99.9x0 a 100.2x0.004\n"
              "1700042400300 3 100.1 0.25 1 1700042400288\n"
              "1700042400300 3 100 0.125 0 1700042400340\n"
              "1700042400900 4 100.1 0.5 1\n"
              "1700042400950 5 -1.5 101.25 nan\n"
              "1700042420000 1 b a 100.1x0.003\n"
              "1700042440005 3 100.11 0.001 1 1700042440005\n");
    RtrReader r;
    ASSERT_TRUE(rtrIndex(f, r));
    ASSERT_EQ(r.blocks.size(), 2u);
    // 0x93 is the group bit 0x80 plus level 19 (0x13).
    EXPECT_EQ(r.blocks[1].level, 0x93);
    EXPECT_EQ(r.head.dayOpen, 100.5);
}

// Hour files are named by local time: in a zone with daylight saving the
// hour after the change goes to a file of its own, and a block that starts
// before the full hour stays in the earlier hour's file.
TEST(RtrPath, LocalHoursAcrossTheDaylightSavingChange) {
    TempDataDir tmp;
    const char* old = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    SymbolInfo s;
    s.market = 0;
    s.symbol = "BTC/USDT";
    // Clocks jump from 02:00 CET to 03:00 CEST between the two instants, so file 01 is followed by
    // 03 and no 02 exists that day.
    const std::int64_t before = 1711846790000;   // 2024-03-31 01:59:50 CET
    const std::int64_t after = 1711846810000;    // 2024-03-31 03:00:10 CEST, 20 s later
    const std::string day = toUtf8(retroDir()) + "\\2024-03-31\\";
    EXPECT_EQ(rtrPath(s, before), day + "BNF_BTC-USDT_01.rtr");
    EXPECT_EQ(rtrPath(s, after), day + "BNF_BTC-USDT_03.rtr");
    EXPECT_EQ(rtrSrvPath(s, after), day + "BNF_BTC-USDT_03-srv.rtr");
    {
        auto w = std::make_unique<RtrWriter>();
        w->head = sampleHead();
        w->keepAround = false;
        w->pathOf = [s](std::int64_t ms) { return rtrPath(s, ms); };
        w->sample(before, {{100, 1}}, {{100.1, 1}});
        // This is 03:00:05 CEST, but the block began at 01:59:50 and so keeps its file.
        w->trade(after - 5000, 100, 1, true, after - 5000);   // past the full hour, same block
        w->closeBlock();
        w->sample(after, {{100, 1}}, {{100.1, 1}});
        w->closeBlock();
    }
    RtrReader r1, r3;
    ASSERT_TRUE(rtrIndex(day + "BNF_BTC-USDT_01.rtr", r1));
    ASSERT_TRUE(rtrIndex(day + "BNF_BTC-USDT_03.rtr", r3));
    // One block in each file shows that the late trade neither split its block nor opened the next
    // file.
    EXPECT_EQ(r1.blocks.size(), 1u);
    EXPECT_EQ(r3.blocks.size(), 1u);
    // The zone belongs to the whole process, so it is put back for the tests that follow; a
    // variable that was unset is removed, not set to empty.
    if (old) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
    // This registry outlives the test, so its entries are cleared under its lock.
    RtrFileUse& u = rtrFileUse();
    std::lock_guard lock(u.mu);
    u.writing.clear();
}

}  // namespace
