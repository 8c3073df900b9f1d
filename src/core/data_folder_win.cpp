// Windows side of the data folder: known folders, wide file opening, the shell.
#include <windows.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <io.h>
#include <share.h>
#include <stdio.h>

#include "core/data_folder_os.h"

namespace {
std::wstring knownFolder(REFKNOWNFOLDERID id) {
    PWSTR p = nullptr;
    std::wstring out;
    // KF_FLAG_DEFAULT gives the current (possibly redirected) folder.
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &p)) && p) out = p;
    if (p) CoTaskMemFree(p);
    return out;
}
}  // namespace

namespace dfos {

std::wstring roamingAppData() { return knownFolder(FOLDERID_RoamingAppData); }
std::wstring videosFolder() { return knownFolder(FOLDERID_Videos); }

bool createDir(const std::wstring& path) { return CreateDirectoryW(path.c_str(), nullptr) != 0; }

std::FILE* open(const std::wstring& path, const char* mode) {
    wchar_t wm[8] = {};
    for (int i = 0; i < 7 && mode[i]; ++i) wm[i] = static_cast<wchar_t>(mode[i]);
    return _wfsopen(path.c_str(), wm, _SH_DENYNO);
}

bool flushToDisk(std::FILE* f) {
    if (std::fflush(f) != 0) return false;
    const intptr_t h = _get_osfhandle(_fileno(f));
    return h != -1 && FlushFileBuffers(reinterpret_cast<HANDLE>(h)) != 0;
}

// The write-through flag makes the call return only once the rename is on the
// disk; the data went there before (flushToDisk), so a power loss leaves the
// old file or the new one under the name, never an empty one.
// A file that someone holds open for a moment (another writer's rename onto
// the same name, a virus scanner, the search indexer) refuses the replace
// with a sharing or access error: the replace is tried again for a while.
bool replace(const std::wstring& from, const std::wstring& to) {
    constexpr int tries = 20;
    constexpr DWORD pauseMs = 15;
    for (int i = 0;; ++i) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        const DWORD e = GetLastError();
        if ((e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION) || i + 1 >= tries) return false;
        Sleep(pauseMs);
    }
}

void shellOpen(const std::wstring& target) {
    ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

std::wstring exePath() {
    wchar_t buf[520];
    const DWORD n = GetModuleFileNameW(nullptr, buf, 520);
    return std::wstring(buf, n < 520 ? n : 520);
}

std::wstring envDataDir() {
    wchar_t buf[1024];
    const DWORD n = GetEnvironmentVariableW(L"VD_DATA_DIR", buf, 1024);
    return n > 0 && n < 1024 ? std::wstring(buf, n) : std::wstring();
}

unsigned long processId() { return GetCurrentProcessId(); }

}  // namespace dfos
