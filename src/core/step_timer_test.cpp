#include "core/step_timer.h"

#include <gtest/gtest.h>

#include "core/hang_watch.h"

namespace {
// A fake performance counter and uptime tick, and the lines the timers log.
struct FakeDiag {
    double perf = 1000;
    std::uint64_t tick = 50000;
    std::vector<std::pair<std::string, bool>> lines;
    FakeDiag() {
        auto& h = diagHooks();
        h.perfMs = [this] { return perf; };
        h.tickMs = [this] { return tick; };
        h.log = [this](const std::string& t, bool imp) { lines.emplace_back(t, imp); };
    }
    ~FakeDiag() { diagHooks() = DiagHooks{}; }
};

// Runs one step of the given length with inner steps of given lengths.
void runStep(FakeDiag& d, const char* name, double ms, std::vector<std::pair<const char*, double>> inner = {}) {
    StepTimer outer(name);
    double used = 0;
    for (auto& [n, t] : inner) {
        StepTimer s(n);
        d.perf += t;
        used += t;
    }
    d.perf += ms - used;
}
}  // namespace

TEST(StepTimer, SlowThresholdIs300Ms) {
    static const char fast[] = "шаг 299.9";
    static const char slow[] = "шаг 300";
    FakeDiag d;
    runStep(d, fast, 299.9);
    EXPECT_TRUE(d.lines.empty());
    runStep(d, slow, 300);
    ASSERT_EQ(d.lines.size(), 1u);
    EXPECT_EQ(d.lines[0].first, "Медленно: шаг 300 — 300 мс (внутри без отдельных шагов)");
    EXPECT_FALSE(d.lines[0].second);
}

TEST(StepTimer, SameSlowStepLoggedOncePer10s) {
    static const char name[] = "шаг повтор";
    FakeDiag d;
    runStep(d, name, 400);
    d.tick += 9999;
    runStep(d, name, 400);
    EXPECT_EQ(d.lines.size(), 1u);
    d.tick += 1;  // 10 s after the first line
    runStep(d, name, 400);
    EXPECT_EQ(d.lines.size(), 2u);
}

TEST(StepTimer, ExampleLineFromTheTick) {
    static const char tick[] = "такт";
    static const char scr[] = "такт: скринер", fin[] = "такт: финрез", combo[] = "такт: комбо";
    FakeDiag d;
    runStep(d, tick, 412, {{scr, 250}, {fin, 90}, {combo, 30}});
    ASSERT_EQ(d.lines.size(), 1u);
    EXPECT_EQ(d.lines[0].first,
              "Медленно: такт — 412 мс (такт: скринер 250 мс, такт: финрез 90 мс, такт: комбо 30 мс, прочее 42 мс)");
}

TEST(StepTimer, RepeatedInnerNameSumsIntoOneChild) {
    static const char outer[] = "внешний";
    static const char inner[] = "внутренний";
    FakeDiag d;
    runStep(d, outer, 500, {{inner, 20}, {inner, 20}, {inner, 20}, {inner, 20}, {inner, 20.5}});
    ASSERT_EQ(d.lines.size(), 1u);
    EXPECT_EQ(d.lines[0].first, "Медленно: внешний — 500 мс (внутренний 100 мс, прочее 399 мс)");
}

TEST(StepTimer, SixChildrenNameFourAndRestCountsAllSix) {
    static const char outer[] = "шесть";
    static const char a[] = "a", b[] = "b", c[] = "c", e[] = "e", f[] = "f", g[] = "g";
    FakeDiag d;
    // Equal times keep their first-seen order (b before c).
    runStep(d, outer, 1000, {{a, 10}, {b, 200}, {c, 200}, {e, 300}, {f, 50}, {g, 40}});
    ASSERT_EQ(d.lines.size(), 2u);   // e (300 ms) is slow on its own, and ends first
    EXPECT_EQ(d.lines[0].first, "Медленно: e — 300 мс (внутри без отдельных шагов)");
    EXPECT_EQ(d.lines[1].first, "Медленно: шесть — 1000 мс (e 300 мс, b 200 мс, c 200 мс, f 50 мс, прочее 200 мс)");
}

TEST(StepTimer, SeventeenthDistinctChildCountsAsOwnTime) {
    std::vector<StepChild> kids;
    static const char names[17][4] = {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8",
                                      "k9", "k10", "k11", "k12", "k13", "k14", "k15", "k16"};
    static const char outer[] = "семнадцать";
    FakeDiag d;
    std::vector<std::pair<const char*, double>> inner;
    for (int i = 0; i < 16; ++i) inner.push_back({names[i], 1});
    inner.push_back({names[16], 500});  // dropped: not among the children
    runStep(d, outer, 600, inner);
    ASSERT_EQ(d.lines.size(), 2u);   // k16's own line, then the outer step's
    const std::string& line = d.lines[1].first;
    EXPECT_EQ(line.find("k16"), std::string::npos) << line;
    EXPECT_NE(line.find("прочее 584 мс"), std::string::npos) << line;
}

TEST(StepTimer, PublishesInnermostStepAndRestoresOuter) {
    static const char outer[] = "внешний шаг";
    static const char inner[] = "внутренний шаг";
    FakeDiag d;
    auto& step = hangWatch().step;
    const char* before = step.load();
    {
        StepTimer a(outer);
        EXPECT_EQ(step.load(), outer);
        {
            StepTimer b(inner);
            EXPECT_EQ(step.load(), inner);
        }
        EXPECT_EQ(step.load(), outer);
    }
    EXPECT_EQ(step.load(), before);
}

TEST(StepTimer, NegativeRestIsZero) {
    static const char a[] = "x";
    EXPECT_EQ(slowStepLine("y", 300.5, {{a, 301}}), "Медленно: y — 300 мс (x 301 мс, прочее 0 мс)");
}
