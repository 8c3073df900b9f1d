// The log-folder button: the folder is made when missing and shown by the shell.
#include <windows.h>

#include <shellapi.h>

#include "core/day_log.h"
#include "ui/notes_window.h"

void openLogsFolder() {
    const std::wstring dir = logsDir();
    CreateDirectoryW(dir.c_str(), nullptr);   // an existing folder is fine; failures are ignored
    ShellExecuteW(nullptr, L"open", dir.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}
