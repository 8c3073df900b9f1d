/*
 * Tests the WAV bytes of the tones and the notice for fills in background tabs. The tone test
 * reads header fields and single samples back from the bytes and compares them with values worked
 * out here. The notice tests use ToastRig, which holds a journal and a three-tab window and
 * records the tones instead of playing them; noteFill queues a key, dealToast handles it, and the
 * tests look at marks, tones and entries.
 */
#include "features/deals/deal_tones.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/journal.h"
#include "ui/win.h"

namespace {

// Copies the bytes in the host's order, so the expected values hold on a little-endian machine.
std::uint32_t u32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
std::uint16_t u16(const std::string& b, std::size_t at) {
    std::uint16_t v = 0;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}
// Samples start after the 44 header bytes and take 2 bytes each.
std::int16_t sample(const std::string& b, std::size_t k) { return std::int16_t(u16(b, 44 + 2 * k)); }

}  // namespace

TEST(DealTones, TheWavFilesOfTheThreeTones) {
    struct Case {
        int tone;
        std::uint32_t samples;   // sound and silence
    };
    // Note lengths are cut to whole samples: 90 ms x 22050 / 1000 = 1984.5 gives 1984, and 140 ms
    // gives 3087.
    const Case cases[] = {{0, 1984 + 551 + 3087 + 551}, {1, 2425 + 551 + 3307 + 551}, {2, 1543 + 551}};
    for (const Case& c : cases) {
        const std::string& w = toneWav(c.tone);
        SCOPED_TRACE(c.tone);
        ASSERT_EQ(w.size(), 44 + 2 * c.samples);
        EXPECT_EQ(w.substr(0, 4), "RIFF");
        EXPECT_EQ(u32(w, 4), 2 * c.samples + 36);
        EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(u32(w, 16), 16u);
        EXPECT_EQ(u16(w, 20), 1);       // PCM
        EXPECT_EQ(u16(w, 22), 1);       // mono
        EXPECT_EQ(u32(w, 24), 22050u);
        EXPECT_EQ(u32(w, 28), 44100u);
        EXPECT_EQ(u16(w, 32), 2);
        EXPECT_EQ(u16(w, 34), 16);
        EXPECT_EQ(w.substr(36, 4), "data");
        EXPECT_EQ(u32(w, 40), 2 * c.samples);
        EXPECT_EQ(&w, &toneWav(c.tone));   // built once
    }
    const std::string& t2 = toneWav(2);
    // (1543 + 551) x 2 bytes = 4188, and 36 more for the size in the header.
    EXPECT_EQ(u32(t2, 40), 4188u);
    EXPECT_EQ(u32(t2, 4), 4224u);
    EXPECT_EQ(sample(t2, 0), 0);
    // Sample 100 of 1175 Hz, ramped in over 176.4 samples.
    EXPECT_EQ(sample(t2, 100), std::int16_t(std::sin(1175 * 6.28318530717958 * 100 / 22050) * 12000 * (100 / 176.4)));
    // Sample 700 lies more than 176.4 samples from both ends of the note, so it has the full
    // height.
    EXPECT_EQ(sample(t2, 700), std::int16_t(std::sin(1175 * 6.28318530717958 * 700 / 22050) * 12000));
    for (std::size_t k = 1543; k < 1543 + 551; ++k) ASSERT_EQ(sample(t2, k), 0) << k;
    EXPECT_TRUE(toneWav(3).empty());
    EXPECT_TRUE(toneWav(-1).empty());
    playTone(2);   // the host plays nothing, and returns
}

namespace {

// One trading window of three tabs, tab 0 shown; `shows` says which tabs
// show a key's panel.
struct ToastRig {
    Journal journal;
    Win win;
    std::vector<int> tones;
    std::vector<std::pair<const LayoutNode*, int>> trees;
    LayoutNode nodes[3];
    DealToastDeps deps;
    ToastRig() {
        // A fixed clock keeps the entries independent of the time of the run.
        journal.clockSec = [] { return std::int64_t(0); };
        win.kind = 0;
        // Tab 0 has a null tree, and showIn compares with null for it.
        win.tabs = {nullptr, &nodes[1], &nodes[2]};
        win.activeTab = 0;
        deps.playTone = [this](int t) { tones.push_back(t); };
        deps.sound = deps.notice = true;
    }
    // nodes is declared after win and so destroyed before it; without this, win's destructor would
    // run with pointers to nodes that are gone.
    ~ToastRig() { win.tabs.assign(win.tabs.size(), nullptr); }
    void showIn(std::vector<int> tabs) {
        // tabs is captured by value because the callback is used after showIn has returned.
        deps.treeHasKey = [this, tabs](const LayoutNode* n, const std::string& key) {
            if (key != "BNF:BTCUSDT") return false;
            for (int t : tabs)
                if (n == (t == 0 ? nullptr : &nodes[t])) return true;
            return false;
        };
    }
    std::vector<std::string> entries() {
        std::vector<std::string> v;
        for (const JournalEntry& e : journal.entries) v.push_back(e.text);
        return v;
    }
};

}  // namespace

TEST(DealToast, BackgroundTabsAreMarkedOnceWithToneAndEntry) {
    ToastRig r;
    // An empty name falls back to a numbered caption counted from 1, so index 2 appears as 3 in
    // the entry below.
    r.win.tabNames = {L"", L"Скальп", L""};
    r.showIn({1, 2});
    r.journal.noteFill("BNF:BTCUSDT");
    dealToast(r.journal, {&r.win}, r.deps);
    EXPECT_EQ(r.win.tabNotices, (std::set<std::int32_t>{1, 2}));
    EXPECT_EQ(r.tones, (std::vector<int>{2, 2}));
    EXPECT_EQ(r.entries(), (std::vector<std::string>{"Сделка во вкладке «Скальп»: BNF:BTCUSDT",
                                                     "Сделка во вкладке «Вкладка 3»: BNF:BTCUSDT"}));
    r.journal.noteFill("BNF:BTCUSDT");
    dealToast(r.journal, {&r.win}, r.deps);
    EXPECT_EQ(r.tones.size(), 2u);      // both still marked: silent
    EXPECT_EQ(r.entries().size(), 2u);
    // The second fill caused no notice, yet it was taken off the queue.
    EXPECT_TRUE(r.journal.takeTabFills().empty());
}

TEST(DealToast, TheActiveTabAndOtherWindowsGetNothing) {
    struct Case {
        const char* name;
        std::int32_t kind;
        std::vector<int> shownIn;
        bool sound, notice;
        std::set<std::int32_t> marks;
        std::size_t tones, entries;
    };
    // Sound and notice are independent of the mark: with either one off, the tab is still marked
    // and the other signal still comes.
    const Case cases[] = {
        {"only the active tab", 0, {0}, true, true, {}, 0, 0},
        {"a deals window", 6, {1}, true, true, {}, 0, 0},
        {"sound off", 0, {1}, false, true, {1}, 0, 1},
        {"notice off", 0, {2}, true, false, {2}, 1, 0},
    };
    for (const Case& c : cases) {
        // Marks and recorded tones would carry over to the next case, so each gets its own rig.
        ToastRig r;
        r.win.kind = c.kind;
        r.deps.sound = c.sound;
        r.deps.notice = c.notice;
        r.showIn(c.shownIn);
        r.journal.noteFill("BNF:BTCUSDT");
        dealToast(r.journal, {&r.win}, r.deps);
        EXPECT_EQ(r.win.tabNotices, c.marks) << c.name;
        EXPECT_EQ(r.tones.size(), c.tones) << c.name;
        EXPECT_EQ(r.entries().size(), c.entries) << c.name;
    }
}
