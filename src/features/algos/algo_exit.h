// Closing the program while algorithms run: every algorithm goes off, the
// orders its records name are cancelled, and the close waits (pumping the
// window messages) until the exchanges show them gone or 10 s pass.
// algo_run.txt names the coins that ran, so that the next start switches
// them on again, and for a coin whose cancels were not confirmed what was
// left, so that the next start cancels only that. UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "features/algos/algo_off.h"

// Set by closeAlgoOrders, never cleared: algoRunSave writes nothing after.
extern bool algoClosing;
// The text last written to algo_run.txt.
extern std::string algoRunText;

// One line of algo_run.txt: a coin key, and for a coin whose cancels were
// not confirmed at the close the cancels still owed ("left"). A coin
// without them was confirmed (or runs now): nothing of it is cancelled at
// the next start.
struct AlgoRunLine {
    std::string key;
    bool unconfirmed = false;
    std::vector<AlgoCancel> left;
};
// key, then for an unconfirmed coin TAB "left" and per cancel TAB and
// "R lo hi", "S lo hi" or "L <1 buy / 0 sell> price id" (id "-" when none);
// LF after each line.
std::string algoRunLineText(const AlgoRunLine& line);
// The lines of the file; unreadable lines and items are counted in `bad`.
std::vector<AlgoRunLine> algoRunParse(std::string_view text, std::size_t& bad);

// The coins that run (panels of algoOnSet with a market) and the coins of
// the restore list, in key order without repeats; written when the text
// differs from what was last written. Nothing while algoClosing.
void algoRunSave();

// The platform and the clocks of the close; tests put fakes in.
struct AlgoExitSys {
    std::function<std::uint64_t()> tickMs;    // empty: the shell's uptime
    std::function<std::int64_t()> wallMs;     // empty: the system clock
    // Takes every pending window message, dispatches it, drops WM_CLOSE and
    // WM_QUIT. Empty: nothing to pump (host).
    std::function<void()> pump;
    std::function<void(int ms)> sleepMs;      // empty: the thread sleeps
};
extern AlgoExitSys algoExitSys;

constexpr std::uint64_t exitWaitMs = 10000;
constexpr std::uint64_t exitFirstSyncMs = 1000;
constexpr std::uint64_t exitSyncEveryMs = 1500;
constexpr const char* exitUnconfirmedLine =
    "Закрытие: заявки алгоритмов не подтверждены биржей за 10 с — снимутся при следующем запуске";

// Switches every algorithm off with the reason, cancels once each order
// their records name and waits for the exchanges (up to 10 s); then writes
// algo_run.txt with what each coin left.
void closeAlgoOrders(std::string_view reason);
// The close question's text for a number of running algorithms; the stop
// sentence is added when one of them holds a position.
std::wstring algoExitQuestion(int running, bool inPosition);
