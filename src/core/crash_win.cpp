// The crash handlers and dump writing on Windows. Both handlers run on the
// failing thread and only ever return 0, so the system's own handling
// (Windows Error Reporting, the restart registration) goes on.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "core/crash.h"
#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/step_timer.h"

namespace {
std::atomic<unsigned char> heapReported{0};

std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }  // ASCII stamps

std::wstring dumpsDir() { return logsDir() + L"\\dumps"; }

std::string stampOf(const char* prefix, const SYSTEMTIME& t, const char* ext) {
    return crashStamp(prefix, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, ext);
}

void trimDumps(const std::wstring& dir) {
    std::vector<DumpFile> files;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"\\*.dmp").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            const std::uint64_t t = (static_cast<std::uint64_t>(fd.ftLastWriteTime.dwHighDateTime) << 32) |
                                    fd.ftLastWriteTime.dwLowDateTime;
            files.push_back({fd.cFileName, t});
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    for (const auto& name : dumpsToTrim(std::move(files))) DeleteFileW((dir + L"\\" + name).c_str());
}
}  // namespace

void writeMiniDump(const std::wstring& fileName) {
    const std::wstring dir = dumpsDir();
    CreateDirectoryW(logsDir().c_str(), nullptr);
    CreateDirectoryW(dir.c_str(), nullptr);
    using DumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, int, void*, void*, void*);
    HMODULE dbg = LoadLibraryW(L"dbghelp.dll");  // stays loaded
    auto dump = dbg ? reinterpret_cast<DumpFn>(reinterpret_cast<void*>(GetProcAddress(dbg, "MiniDumpWriteDump"))) : nullptr;
    if (dump) {
        HANDLE f = CreateFileW((dir + L"\\" + fileName).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f != INVALID_HANDLE_VALUE) {
            // 0x1020: thread information and the unloaded modules.
            dump(GetCurrentProcess(), GetCurrentProcessId(), f, 0x1020, nullptr, nullptr, nullptr);
            CloseHandle(f);
        }
    }
    trimDumps(dir);
}

long __stdcall crashFilter(_EXCEPTION_POINTERS* info) {
    const auto exe = GetModuleHandleW(nullptr);
    const auto exeBase = reinterpret_cast<std::uint64_t>(exe);
    SYSTEMTIME t;
    GetLocalTime(&t);
    const std::wstring dir = logsDir();
    CreateDirectoryW(dir.c_str(), nullptr);
    if (FILE* f = _wfopen((dir + L"\\" + widen(stampOf("crash", t, ".txt"))).c_str(), L"wb")) {
        const EXCEPTION_RECORD* rec = info ? info->ExceptionRecord : nullptr;
        const std::uint32_t code = rec ? rec->ExceptionCode : 0;
        const auto addr = rec ? reinterpret_cast<std::uint64_t>(rec->ExceptionAddress) : 0;
        void* ret[62];
        const USHORT n = RtlCaptureStackBackTrace(0, 62, ret, nullptr);
        std::vector<CrashFrame> frames;
        for (USHORT i = 0; i < n; ++i) {
            CrashFrame fr{reinterpret_cast<std::uint64_t>(ret[i]), false, {}, 0};
            HMODULE mod = nullptr;
            if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   static_cast<LPCWSTR>(ret[i]), &mod) && mod) {
                if (mod == exe) {
                    fr.inExe = true;
                } else {
                    wchar_t path[260];
                    DWORD len = GetModuleFileNameW(mod, path, 260);
                    std::wstring p(path, len);
                    fr.moduleName = exeFileNameOf(p);
                    if (fr.moduleName.empty()) fr.moduleName = L"?";
                    fr.moduleBase = reinterpret_cast<std::uint64_t>(mod);
                }
            }
            frames.push_back(std::move(fr));
        }
        const std::string text = crashReportText(code, addr, exeBase, frames);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    writeMiniDump(widen(stampOf("crash", t, ".dmp")));
    diagLog(crashLogLine, true);
    return 0;
}

long __stdcall heapCorruptionHandler(_EXCEPTION_POINTERS* info) {
    const DWORD code = (info && info->ExceptionRecord) ? info->ExceptionRecord->ExceptionCode : 0;
    if ((code == heapCorruptionCode || code == stackOverrunCode) && heapReported.exchange(1) == 0) {
        SYSTEMTIME t;
        GetLocalTime(&t);
        writeMiniDump(widen(stampOf("heap", t, ".dmp")));
        diagLog(heapCorruptionLine(code), true);
    }
    return 0;
}

bool enableWerDumpsUnder(void* rootKey, const std::wstring& exeFileName) {
    const std::wstring dir = dumpsDir();
    CreateDirectoryW(logsDir().c_str(), nullptr);
    CreateDirectoryW(dir.c_str(), nullptr);
    HKEY key = nullptr;
    if (RegCreateKeyExW(static_cast<HKEY>(rootKey), werKeyFor(exeFileName).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        diagLog("Снимки падений Windows не включены: нужна учётная запись администратора (запуск Вартена от "
                "администратора один раз включит их)",
                false);
        return false;
    }
    const DWORD type = 1, count = 5;
    RegSetValueExW(key, L"DumpFolder", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(dir.c_str()),
                   static_cast<DWORD>((dir.size() + 1) * sizeof(wchar_t)));
    RegSetValueExW(key, L"DumpType", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof type);
    RegSetValueExW(key, L"DumpCount", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof count);
    RegCloseKey(key);
    diagLog("Снимки падений Windows включены — папка logs\\dumps", false);
    return true;
}

void enableWerDumps() {
    wchar_t path[260];
    const DWORD len = GetModuleFileNameW(nullptr, path, 260);
    enableWerDumpsUnder(HKEY_LOCAL_MACHINE, exeFileNameOf(std::wstring(path, len)));
}
