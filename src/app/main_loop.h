// The hand-written message loop of the UI thread: one pass takes pending
// messages (at most until 100 ms after the last tick start), starts feeds,
// checks the server routes, reports finished instrument lists, runs the tick
// about every 33 ms or at once on request, offers a ready update and waits up
// to 8 ms for input. The Windows side (messages, the wait) comes in through
// LoopSys, so the pass also runs on a fake clock. UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

// The shell's clocks: the uptime tick (GetTickCount64) and the wall clock in
// ms since 1970; tests set fakes (empty restores the real ones).
struct ShellClock {
    std::function<std::uint64_t()> tickMs;
    std::function<std::int64_t()> wallMs;
};
void setShellClock(ShellClock c);
std::uint64_t shellTickMs();
std::int64_t shellWallMs();

// Set while a requested tick (the run-now flag of core/ui_wake.h) runs: the
// redraw decision then ignores its time limits.
extern bool tickForced;
// True while appTick runs: timers that fire inside a modal loop of a step see
// it and do not enter a second tick.
extern bool inTick;
// Tick value when the last tick started (read by the tick timers as well).
extern std::uint64_t lastTickStart;

// The only way into the tick (loop, the 50 ms window timer, the drag timer).
void runTick();

enum class Msg { None, Dispatched, Quit };
struct LoopSys {
    std::function<Msg()> takeMessage;          // one message (dialog first, then dispatch)
    std::function<void()> waitInput;           // up to 8 ms, any input ends it
    std::function<void()> startFeeds;
    std::function<void()> relayCheck;
    std::function<void()> updateAsk;
    std::function<void()> quitPath;            // does not return in the program
    std::function<void()> invalidateAll;
    // The update offer's own loop: one message taken with GetMessageW and
    // handed on (to the dialog window first, then dispatch); Quit with the
    // exit code of a WM_QUIT, None when GetMessageW failed.
    std::function<Msg(void* dialog, int& quitCode)> getMessage;
    std::function<void(int code)> postQuit;    // PostQuitMessage
};

// One pass of the loop; false once the quit message was taken (after quitPath).
bool loopPass(LoopSys& sys);
// Forever (the program's quit path never returns).
void runLoop(LoopSys& sys);

// The connection report of a pass: every switched-on connection whose
// market's list finished loading and was not yet announced gets one line
// "[name] Подключено — N монет" ("нет связи" with no rows); two connections
// of one market report once. True when a line was given (windows repaint).
bool connReport();
// The report lines go to the connections log (connLog, accounts/conns.h).

// The update offer window's answer: 0 while it is open, 1 update now, 2
// later or closed.
extern int updateAskResult;
// What the offer window's procedure makes of a message: WM_COMMAND of control
// 1 or 2 (the low word; the high word is not looked at) and WM_CLOSE set the
// answer and are handled (the procedure returns 0, the window stays);
// anything else goes on to the default handling.
bool updateAskAnswer(std::uint32_t msg, std::uintptr_t wParam);
// The offer window's own loop (updateAsk shows the window, then runs it):
// takes messages until the window is answered or the queue ends. A quit
// message it takes is posted again with its exit code, so that the main
// loop's next pass runs the quit path. Returns the answer (0: none).
int updateAskLoop(LoopSys& sys, void* window);

// For tests: the loop's own last tick decision time.
void resetLoopState();
