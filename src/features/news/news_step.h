// The news step of the main tick: keeps the fetch passes going (one every 10
// minutes), repaints the windows after a pass, turns the exchanges' ST marks
// of spot coins into news items and pending delistings into ST marks of the
// instruments concerned (every 30 s), and writes the advance notice of each
// event whose lead time has come into the journal, once per announcement.
// UI thread only.
#pragma once
#include <cstdint>
#include <set>
#include <string>

constexpr std::int64_t newsStCheckEveryMs = 30'000;

void newsTick();

// The step's own state, for the tests: the last ST check (monotonic ms, 0
// never), the ST keys seen marked ("11:ABC"), whether news_st.txt was read
// and whether marks now make items.
struct NewsStepState {
    std::int64_t lastStCheckMs = 0;
    std::set<std::string> seenSt;
    bool stRead = false;
    bool primed = false;
};
NewsStepState& newsStepState();
