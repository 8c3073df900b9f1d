// The file and thread calls of the recordings that differ between Windows
// (rtr_os_win.cpp) and the host build (rtr_os_posix.cpp). Any thread.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace rtros {
// Opens a file for appending in binary mode, shared for reading and denying
// writing to every other handle; null when that is refused (another writer
// holds the file) or the file cannot be made.
std::FILE* openAppendShared(const std::wstring& path);
// 64-bit positions: seek from the start; seek to the end and tell its offset.
bool seekTo(std::FILE* f, std::uint64_t offset);
bool seekEnd(std::FILE* f, std::uint64_t& size);
// Cuts the file back to `size` bytes (its buffer flushed first).
bool cutTo(std::FILE* f, std::uint64_t size);
// The calling thread runs below normal priority (the host leaves it).
void lowerPriority();
}  // namespace rtros
