#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/data_folder.h"
#include "core/globals.h"
#include "core/journal.h"
#include "marketdata/aster_choice.h"
#include "net/hosts.h"

namespace {

// Hosts answer after their latency on a fake steady clock; the first (warm-up)
// request of each host takes far longer and must not count.
struct FakeHosts {
    struct Host {
        std::vector<int64_t> latencyMs;   // per timed request, cycled
        int answered = 5;                 // timed requests that get a body
        int calls = 0;
    };
    std::map<std::wstring, Host> hosts;
    int64_t ns = 0;

    ProbeDeps deps() {
        return {[this](const std::wstring& host) -> std::string {
                    Host& h = hosts[host];
                    const int n = h.calls++;
                    if (n == 0) {
                        ns += 900'000'000;
                        return "warm";
                    }
                    ns += h.latencyMs[(n - 1) % h.latencyMs.size()] * 1'000'000;
                    return n <= h.answered ? "ok" : "";
                },
                [this] { return ns; }};
    }
};

struct ProbeFile {
    std::wstring path = dataDir() + L"\\aster_ws_test.txt";
    bool was = asterAltStream.load();
    ProbeFile() { std::filesystem::remove(fsPath(path)); }
    ~ProbeFile() {
        std::filesystem::remove(fsPath(path));
        asterAltStream = was;
    }
    std::string text() const { return readFile(path); }
};

std::string lastJournalText(bool& quiet) {
    std::lock_guard lock(appJournal.mu);
    if (appJournal.entries.empty()) return {};
    quiet = appJournal.entries.back().quiet;
    return appJournal.entries.back().text;
}

}  // namespace

TEST(AsterProbe, MedianOfAnsweredTimesWithoutTheWarmUp) {
    struct Case {
        const char* name;
        std::vector<int64_t> latencyMs;
        int answered;
        double want;
    };
    const Case cases[] = {
        {"five answers", {50, 10, 40, 20, 30}, 5, 30},
        {"even count: the upper middle", {10, 20, 30, 40, 99}, 4, 30},
        {"three answers are enough", {70, 10, 40, 1, 1}, 3, 40},
        {"two are not", {10, 10, 10, 10, 10}, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHosts fake;
        fake.hosts[L"h"] = {c.latencyMs, c.answered};
        EXPECT_DOUBLE_EQ(hostLatencyMs(L"h", fake.deps()), c.want);
        EXPECT_EQ(fake.hosts[L"h"].calls, 6);
    }
}

TEST(AsterProbe, AlternativeOnlyWhenMoreThanTenPercentFaster) {
    struct Case {
        int64_t primaryMs, altMs;
        bool alt;
        const char* journal;
    };
    const Case cases[] = {
        {50, 40, true, "Aster фьючерсы: поток fstream3 (fstream 50 мс, fstream3 40 мс)"},
        {50, 45, false, "Aster фьючерсы: поток fstream (fstream 50 мс, fstream3 45 мс)"},
        {50, 60, false, "Aster фьючерсы: поток fstream (fstream 50 мс, fstream3 60 мс)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.journal);
        ProbeFile file;
        asterAltStream = !c.alt;
        FakeHosts fake;
        fake.hosts[L"fstream.asterdex.com"] = {{c.primaryMs}};
        fake.hosts[L"fstream3.asterdex.com"] = {{c.altMs}};
        asterProbe(file.path, fake.deps());
        EXPECT_EQ(asterAltStream.load(), c.alt);
        EXPECT_EQ(file.text(), c.alt ? "1" : "0");
        bool quiet = false;
        EXPECT_EQ(lastJournalText(quiet), c.journal);
        EXPECT_TRUE(quiet);
    }
}

TEST(AsterProbe, TooFewAnswersChangeNothing) {
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side);
        ProbeFile file;
        asterAltStream = true;
        FakeHosts fake;
        fake.hosts[L"fstream.asterdex.com"] = {{50}, side == 0 ? 2 : 5};
        fake.hosts[L"fstream3.asterdex.com"] = {{10}, side == 1 ? 2 : 5};
        asterProbe(file.path, fake.deps());
        EXPECT_TRUE(asterAltStream.load());
        EXPECT_EQ(file.text(), "");
    }
}

TEST(AsterProbe, FileSetsTheFlagWhenItHoldsANumber) {
    struct Case {
        const char* text;   // null: no file
        bool before, after;
    };
    const Case cases[] = {{"1", false, true},  {"0", true, false},   {" 1\r\n", false, true}, {"2", true, false},
                          {"x", true, true},   {"", false, false},   {nullptr, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "no file");
        ProbeFile file;
        if (c.text) {
            ASSERT_TRUE(writeFileAtomic(file.path, c.text));
        }
        asterAltStream = c.before;
        asterWsRead(file.path);
        EXPECT_EQ(asterAltStream.load(), c.after);
    }
}
