// The main loop's wake-up: the flags worker threads set and the call that
// sets them. Any thread.
#pragma once
#include <atomic>
#include <cstdint>

// Run-the-tick-now flag: set to 1 by wakeUi, exchanged back to 0 by the loop
// when it runs the tick.
inline std::atomic<uint8_t> tickRequest{0};
// The UI thread's id, 0 until start-up records it (before any thread that
// posts to it exists).
inline std::atomic<uint32_t> uiThreadId{0};

// Sets tickRequest and posts WM_NULL to the UI thread when its id is known.
void wakeUi();
