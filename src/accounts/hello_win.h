// The Windows side of the wait for the Hello dialog: the real message pump,
// sleep and quit repost. Windows build only; UI thread.
#pragma once

#include <functional>
#include <optional>

#include "accounts/hello.h"

// Peeks, translates and dispatches every pending message of the thread; a
// quit message is taken, not dispatched, and its exit code returned.
std::optional<int> pumpThreadMessages();
// A wait on `status` with the pump above, Sleep and PostQuitMessage.
HelloWait systemHelloWait(std::function<bool(int& status)> status);
