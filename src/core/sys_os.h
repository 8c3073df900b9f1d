// System side of computer_name.h and ui_wake.h: sys_os_win.cpp, and
// sys_os_posix.cpp for the host.
#pragma once
#include <cstdint>
#include <string>

namespace sysos {
std::wstring computerName();          // empty on failure
void postNull(uint32_t threadId);     // WM_NULL to the thread's queue
unsigned long currentThreadId();      // the calling thread's number (Windows: its thread id)
}  // namespace sysos
