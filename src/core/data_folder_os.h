// The system side of the data folder: known folders, file opening, folder
// creation, replacing a file, the shell and the program path. data_folder_win.cpp
// holds the Windows calls; data_folder_posix.cpp the host build's stand-ins.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

namespace dfos {
std::wstring roamingAppData();   // empty when the shell gives none
std::wstring videosFolder();     // empty when unknown
bool createDir(const std::wstring& path);
// Shared for reading and writing by others (deny none).
std::FILE* open(const std::wstring& path, const char* mode);
// Hands the file's written data to the disk (FlushFileBuffers / fsync); the
// stream is flushed first. False when the system refuses.
bool flushToDisk(std::FILE* f);
// Replaces `to` with `from`; returns only once the new name is on the disk
// (write-through on Windows, the folder synced on the host).
bool replace(const std::wstring& from, const std::wstring& to);
void shellOpen(const std::wstring& target);
std::wstring exePath();
std::wstring envDataDir();       // VD_DATA_DIR, empty when unset
unsigned long processId();
}  // namespace dfos
