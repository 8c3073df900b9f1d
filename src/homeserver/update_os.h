// The file and process steps of installing a program version: moves, copies,
// deletions, the new program file written unshared, and the start of the
// installed program. update_os_win.cpp holds the system's calls; the host
// build's twins (update_os_posix.cpp) do the same on its file system, so the
// install and rollback sequences run in host tests on a temporary folder.
// Paths as the program writes them (core/data_folder.h). Any thread.
#pragma once
#include <string>
#include <string_view>

namespace updos {
bool exists(const std::wstring& path);
// Replaces `to`; across volumes by a copy and the removal of `from`.
bool move(const std::wstring& from, const std::wstring& to);
// Replaces `to`.
bool copy(const std::wstring& from, const std::wstring& to);
bool remove(const std::wstring& path);
// Creates (replacing) the file for writing, shared with no one, and writes
// the bytes whole.
enum class Write { Ok, CannotCreate, Short };
Write writeUnshared(const std::wstring& path, std::string_view bytes);
// Starts the program as a process of its own with the command line
// "\"path\" " + args, inheriting no handles; false when it could not start.
bool start(const std::wstring& path, const std::wstring& args);
}  // namespace updos
