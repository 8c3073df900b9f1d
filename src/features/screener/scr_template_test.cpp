/*
 * Checks the template list, its text format, the sound and notify switches, the panel label and
 * two text helpers against fixed expected values. The parsing tests build their input with line(),
 * hand it to screenersParse and compare the result by column, and a further test writes a template
 * with screenersText and reads it back. Tests that touch the process-wide list run in a fixture
 * that restores it, while the helper tests at the end use local data only. The expected strings
 * and numbers pin the file format, so a moved column or a changed limit fails here.
 */
#include "features/screener/scr_template.h"

#include <gtest/gtest.h>

#include "core/data_folder.h"
#include "core/file_writer.h"
#include "temp_data_dir.h"

namespace {

// The template list is process-wide: put back after the test.
class ScrTemplates : public ::testing::Test {
protected:
    // A full copy lets a test clear or replace the list freely. TearDown also runs after a failed
    // ASSERT, which only leaves the test body.
    void SetUp() override { saved_ = scrTemplates; }
    void TearDown() override {
        scrTemplates = saved_;
        // A hook may capture a test's locals by reference, as the toggle test does, so it must not
        // outlive that test.
        screenersSaveHook = nullptr;
    }

private:
    std::vector<ScrTemplate> saved_;
};

TEST_F(ScrTemplates, LabelForms) {
    // The values fill name, direction, thresholdPct and windowMin in the order the struct declares
    // them; moving one of those fields would change what these rows mean.
    scrTemplates = {{"rise", 1, 2.5, 15}, {"both", 0, 3, 60}, {"fall", 2, 0.25, 5}};
    Panel p;
    p.scrName = "rise";
    p.scrOn = true;
    EXPECT_EQ(scrTemplateLabel(p, true), L"↑ 2.5%/15м");
    EXPECT_EQ(scrTemplateLabel(p, false), L"↑ 2.5% за 15 мин");
    p.scrOn = false;
    EXPECT_EQ(scrTemplateLabel(p, true), L"↑ 2.5%/15м ·стоп");
    EXPECT_EQ(scrTemplateLabel(p, false), L"↑ 2.5% за 15 мин  (остановлен)");
    p.scrName = "both";
    // A whole threshold keeps one decimal, so 3 shows as 3.0, while 0.25 below keeps both of its
    // decimals.
    EXPECT_EQ(scrTemplateLabel(p, false), L"↑↓ 3.0% за 60 мин  (остановлен)");
    p.scrName = "fall";
    p.scrOn = true;
    EXPECT_EQ(scrTemplateLabel(p, true), L"↓ 0.25%/5м");
    // A panel holds only the template's name, so a name missing from the list must still give a
    // text.
    p.scrName = "deleted";
    EXPECT_EQ(scrTemplateLabel(p, true), L"шаблон не найден");
}

// A new template watches one minute for a 3 % move either way, beeps and
// frames the coin's ladders for a minute; a signal lives 20 s.
TEST_F(ScrTemplates, NewTemplateDefaults) {
    scrTemplates.clear();
    const ScrTemplate& t = scrTemplateAppend(nullptr);
    // With an empty list the count plus one is 1, and that name is free.
    EXPECT_EQ(t.name, "Шаблон 1");
    EXPECT_EQ(t.windowMin, 1);
    EXPECT_EQ(t.thresholdPct, 3.0);
    EXPECT_EQ(t.direction, 0);
    EXPECT_TRUE(t.markets.empty());
    EXPECT_TRUE(t.quotes.empty());
    EXPECT_EQ(t.minVolumeUsd, 0.0);
    EXPECT_TRUE(t.sound);
    EXPECT_FALSE(t.notify);
    EXPECT_TRUE(t.highlight);
    EXPECT_EQ(t.highlightSec, 60);
    EXPECT_EQ(t.frameWidth, 2);
    EXPECT_FALSE(t.gradient);
    EXPECT_EQ(t.soundFromPct, 0.0);
    EXPECT_FALSE(t.flicker);
    EXPECT_EQ(t.lifetimeSec, 20);
}

// The number starts at the count plus one: with "Шаблон 1" and "Шаблон 3"
// it tries 3, finds it taken and takes 4. A copy owns its own sets.
TEST_F(ScrTemplates, NewNameCountsFromTheListSize) {
    ScrTemplate one, three;
    one.name = "Шаблон 1";
    one.markets = {5};
    three.name = "Шаблон 3";
    scrTemplates = {one, three};
    // The source is an element of the vector that is about to grow, so its values must be copied
    // before the old storage goes. Later checks go through scrTemplates[0] again, since references
    // taken before the append may be stale.
    ScrTemplate& made = scrTemplateAppend(&scrTemplates[0]);
    EXPECT_EQ(made.name, "Шаблон 4");
    made.markets.insert(7);
    EXPECT_EQ(scrTemplates[0].markets, (std::set<std::int32_t>{5}));
    EXPECT_EQ(scrTemplates.size(), 3u);
}

// Builds one LF-ended line with the given number of columns. The filler 2 is telling: it is
// non-zero but not 1, which separates the two ways a flag is read, and it lies below the minimums
// of 5 and 10.
std::string line(int fields) {
    // name, markets, window, threshold, direction, quotes, kind, volume, sound, notify, then 2s
    const char* head[] = {"Имя", "0,1,", "5", "2.5", "1", "USDT,", "2", "1000", "1", "0"};
    std::string s;
    for (int i = 0; i < fields; ++i) {
        if (i > 0) s += '\t';
        s += i < 10 ? head[i] : "2";
    }
    return s + "\n";
}

TEST_F(ScrTemplates, FileColumnsAndTheirLimits) {
    std::vector<ScrTemplate> list;
    std::vector<std::size_t> skipped;
    screenersParse("short\tline\n" + line(10) + line(11) + line(17) + line(24) + line(30), list, &skipped);
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(skipped, (std::vector<std::size_t>{1}));
    const ScrTemplate& ten = list[0];
    EXPECT_EQ(ten.name, "Имя");
    EXPECT_EQ(ten.markets, (std::set<std::int32_t>{0, 1}));
    EXPECT_EQ(ten.windowMin, 5);
    EXPECT_EQ(ten.thresholdPct, 2.5);
    EXPECT_EQ(ten.direction, 1);
    EXPECT_EQ(ten.quotes, (std::set<std::string>{"USDT"}));
    EXPECT_EQ(ten.marketKind, 0);   // column 7 written 2 reads 0
    EXPECT_EQ(ten.minVolumeUsd, 1000);
    EXPECT_TRUE(ten.sound);
    EXPECT_FALSE(ten.notify);
    EXPECT_TRUE(ten.highlight);     // a 10-field line: on, the rest defaults
    EXPECT_EQ(ten.highlightSec, 60);
    EXPECT_EQ(ten.lifetimeSec, 20);
    EXPECT_FALSE(list[1].highlight);   // "2" is not exactly "1"
    const ScrTemplate& seventeen = list[2];
    EXPECT_EQ(seventeen.highlightSec, 5);   // at least 5
    EXPECT_EQ(seventeen.frameWidth, 2);
    EXPECT_TRUE(seventeen.gradient);        // any non-zero integer
    EXPECT_EQ(seventeen.soundFromPct, 2);
    // Column 16 also holds 2, yet it reads as off, because this flag needs exactly 1, unlike the
    // gradient in column 14.
    EXPECT_FALSE(seventeen.flicker);
    EXPECT_EQ(seventeen.lifetimeSec, 2);
    EXPECT_EQ(seventeen.reserved19, 400);   // its group needs 24 fields
    const ScrTemplate& all = list[4];
    EXPECT_EQ(all.reserved18, 0);
    EXPECT_EQ(all.reserved19, 2);
    EXPECT_EQ(all.reserved22, 10);          // at least 10
    EXPECT_EQ(all.reserved23, 2);
    EXPECT_EQ(all.reserved24, (std::set<std::string>{"2"}));
    EXPECT_EQ(all.reserved27, 2);
    EXPECT_EQ(all.reserved30, 2);
}

TEST_F(ScrTemplates, LimitsAndOldValuesByLineLength) {
    // One of the two member pointers is set in each row and the other is null, so a single table
    // serves both field types. A double holds every 32-bit integer exactly, so one expected value
    // is enough.
    struct Case {
        const char* name;
        int fields;
        int column;          // 1-based, replaced by value
        const char* value;
        double ScrTemplate::*dbl;
        std::int32_t ScrTemplate::*integer;
        double expected;
    };
    // Columns 21 and 22 depend on the line length: 21 falls back to 0 in a 24-field line but is
    // kept from 26 fields, and 22 falls back to 600 up to 28 fields but is kept from 29. The huge
    // integer must end at the upper limit of 3600 instead of wrapping round.
    const Case cases[] = {
        {"lifetime 0", 17, 17, "0", nullptr, &ScrTemplate::lifetimeSec, 1},
        {"lifetime 99999", 17, 17, "99999", nullptr, &ScrTemplate::lifetimeSec, 3600},
        {"window 0", 10, 3, "0", nullptr, &ScrTemplate::windowMin, 1},
        {"window word", 10, 3, "abc", nullptr, &ScrTemplate::windowMin, 1},
        {"frame 40", 13, 13, "40", nullptr, &ScrTemplate::frameWidth, 12},
        {"sound from negative", 17, 15, "-3", &ScrTemplate::soundFromPct, nullptr, 0},
        {"old off of 21 in 24", 24, 21, "50000", &ScrTemplate::reserved21, nullptr, 0},
        {"old 22 in 24", 24, 22, "180", nullptr, &ScrTemplate::reserved22, 600},
        {"21 kept in 30", 30, 21, "50000", &ScrTemplate::reserved21, nullptr, 50000},
        {"22 kept in 30", 30, 22, "180", nullptr, &ScrTemplate::reserved22, 180},
        {"22 old in 28", 28, 22, "180", nullptr, &ScrTemplate::reserved22, 600},
        {"22 kept in 29", 29, 22, "180", nullptr, &ScrTemplate::reserved22, 180},
        {"21 kept in 26", 26, 21, "50000", &ScrTemplate::reserved21, nullptr, 50000},
        {"huge integer", 17, 17, "99999999999999999999", nullptr, &ScrTemplate::lifetimeSec, 3600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = line(c.fields);
        // Without its LF the last field stays clean when split, and the joined text also shows
        // that a final line needs no line end.
        text.pop_back();
        std::vector<std::string> f;
        std::size_t from = 0;
        while (true) {
            const std::size_t at = text.find('\t', from);
            // The last field has no TAB after it and takes the rest of the text.
            f.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
            if (at == std::string::npos) break;
            from = at + 1;
        }
        // The column must not exceed the row's field count, or this writes past the end of the
        // vector.
        f[static_cast<std::size_t>(c.column - 1)] = c.value;
        std::string joined;
        for (std::size_t i = 0; i < f.size(); ++i) joined += (i ? "\t" : "") + f[i];
        std::vector<ScrTemplate> list;
        screenersParse(joined, list);
        ASSERT_EQ(list.size(), 1u);
        if (c.dbl) {
            EXPECT_EQ(list[0].*c.dbl, c.expected);
        }
        if (c.integer) {
            EXPECT_EQ(list[0].*c.integer, c.expected);
        }
    }
}

// Written and read back: every value, sets with their final commas, empty
// sets as empty fields between their TABs.
TEST_F(ScrTemplates, WrittenLineReadsBack) {
    ScrTemplate t;
    t.name = "Шаблон 2";
    // Given out of order on purpose: the set sorts by number, so 12 is written after 1, and the
    // strings below come out as a,b.
    t.markets = {12, 0, 1};
    t.thresholdPct = 2.5;
    t.minVolumeUsd = 5000;
    t.reserved21 = 50000;
    t.reserved22 = 180;
    t.reserved24 = {"b", "a"};
    const std::string text = screenersText({t});
    // The two TABs in a row are the empty quotes column. Columns 23 to 26 follow the numbers in
    // the field names, not the order in which the struct declares them.
    EXPECT_EQ(text,
              "Шаблон 2\t0,1,12,\t1\t2.5\t0\t\t0\t5000\t1\t0\t1\t60\t2\t0\t0\t0\t20\t0\t400\t2\t50000\t180\t5\ta,b,\t5\t"
              "5000\t3\t30\t300\t0\n");
    std::vector<ScrTemplate> back;
    screenersParse(text, back);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].markets, t.markets);
    EXPECT_TRUE(back[0].quotes.empty());
    EXPECT_EQ(back[0].reserved21, 50000);   // a full line keeps them
    EXPECT_EQ(back[0].reserved22, 180);
    // Writing what was read gives the same text, so a load followed by a save leaves such a line
    // unchanged.
    EXPECT_EQ(screenersText(back), text);
}

TEST_F(ScrTemplates, LoadAppendsAndASaveGoesToTheFile) {
    TempDataDir dir;
    scrTemplates.clear();
    ScrTemplate first;
    scrTemplates.push_back(first);
    screenersSave();
    // The save goes through the file writer, so the load below must wait until the write is done.
    ASSERT_TRUE(flushFileWrites());
    scrTemplates.clear();
    screenersLoad();
    screenersLoad();   // reading appends, names are not checked
    ASSERT_EQ(scrTemplates.size(), 2u);
    EXPECT_EQ(scrTemplates[1].name, "Шаблон 1");
}

TEST_F(ScrTemplates, SoundAndNotifyTogglesByPosition) {
    int saves = 0;
    screenersSaveHook = [&] { ++saves; };
    // Both start with sound on and notify off, so one toggle of each gives a visible change.
    scrTemplates = {ScrTemplate{}, ScrTemplate{}};
    scrSoundToggle(1);
    scrNotifyToggle(0);
    scrSoundToggle(2);   // no template there
    EXPECT_TRUE(scrTemplates[0].sound);
    EXPECT_FALSE(scrTemplates[1].sound);
    EXPECT_TRUE(scrTemplates[0].notify);
    // Two valid toggles save once each; position 2 is one past the end and must not save.
    EXPECT_EQ(saves, 2);
}

TEST(WrapWord, Steps) {
    std::vector<std::wstring> lines;
    std::wstring line, word = L"один";
    wrapWord(word, line, 10, lines);
    EXPECT_EQ(line, L"один");
    EXPECT_TRUE(word.empty());
    word = L"два";
    wrapWord(word, line, 10, lines);   // "один два" is 8
    EXPECT_EQ(line, L"один два");
    word = L"три";
    wrapWord(word, line, 10, lines);   // 12: the line goes first
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"один два"}));
    EXPECT_EQ(line, L"три");
    // "три" and this word do not fit together, so "три" goes out first. The word then gives two
    // full lines of 5, and the remaining 3 characters stay in the line.
    word = L"абвгдежзийклм";   // 13 at width 5
    wrapWord(word, line, 5, lines);
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"один два", L"три", L"абвгд", L"ежзий"}));
    EXPECT_EQ(line, L"клм");
    word = L"xy";
    wrapWord(word, line, 0, lines);    // width 0 counts as 1
    // At width 1 the old line goes out, "x" is cut off as a full line and "y" remains.
    EXPECT_EQ(line, L"y");
}

TEST(AddUnique, SkipsEmptyAndPresent) {
    std::vector<std::wstring> list;
    addUnique(list, L"a");
    addUnique(list, L"");
    addUnique(list, L"a");
    addUnique(list, L"b");
    EXPECT_EQ(list, (std::vector<std::wstring>{L"a", L"b"}));
}

}  // namespace
