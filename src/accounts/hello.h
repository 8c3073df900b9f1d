// Windows Hello user consent through the Windows Runtime, and the wait for
// its system dialog. UI thread only: the wait keeps the program's windows
// responsive by dispatching the thread's messages.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

// The answer of the verifier: 0 verified, 1 no device, 2 not set up for the
// user, 3 disabled by policy, 4 device busy, 5 retries exhausted, 6 cancelled;
// -1 when the verifier could not be used (no runtime class, as under Wine and
// in the host build, or a failed request).
int helloVerify(void* owner, std::wstring_view caption);

// What the wait needs of the operation and the thread's message queue.
struct HelloWait {
    // The operation's status (0 started, 1 completed, 2 cancelled, 3 error);
    // false when it could not be read.
    std::function<bool(int& status)> status;
    // Dispatches every pending message of the thread; the exit code when a
    // quit message was among them.
    std::function<std::optional<int>()> pumpMessages;
    std::function<void(int ms)> sleepMs;
    std::function<void(int exitCode)> postQuit;
};
constexpr int helloPumpEveryMs = 30;
// Waits while the operation is started, dispatching the thread's messages
// every helloPumpEveryMs. The last status read, or -1 when a read failed. A
// quit message taken from the queue meanwhile is posted again once the wait
// ends, so the message loop still sees it and the program quits.
int helloWait(const HelloWait& w);
