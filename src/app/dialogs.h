// Handles of dialog windows that helpers elsewhere post to. UI thread writes.
#pragma once
#include <atomic>

// The replay-from-server dialog, null while it is not open.
extern std::atomic<void*> retroServerDlg;
constexpr unsigned routeTextMsg = 0x8000 + 42;   // WM_APP + 42, long parameter: owned wide text
