// System side of computer_name.h, ui_wake.h and the tones: sys_os_win.cpp, and
// sys_os_posix.cpp for the host.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace sysos {
std::wstring computerName();          // empty on failure
void postNull(uint32_t threadId);     // WM_NULL to the thread's queue
unsigned long currentThreadId();      // the calling thread's number (Windows: its thread id)
void lowerThreadPriority();           // the calling thread below normal (the host leaves it)
// Starts playing a WAV file held in memory and returns at once (no default
// sound in its place); the bytes must outlive the sound. The host plays
// nothing.
void playWavAsync(const char* wav, std::size_t size);
}  // namespace sysos
