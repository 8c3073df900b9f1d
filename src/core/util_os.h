// System side of core/util.h: util_win.cpp, and util_posix.cpp for the host.
#pragma once
#include <cstdint>
#include <string>

namespace utilos {
std::wstring computerName();          // empty on failure
void postNull(uint32_t threadId);     // WM_NULL to the thread's queue
}  // namespace utilos
