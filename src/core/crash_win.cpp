// The crash handlers and dump writing on Windows. Both handlers run on the
// failing thread and only ever return 0, so the system's own handling
// (Windows Error Reporting, the restart registration) goes on.
#include <windows.h>
#include <dbghelp.h>

#include <atomic>
#include <string>

#include "core/crash.h"
#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/step_timer.h"

namespace {
using DumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                             PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);
// Thread information and the unloaded modules.
constexpr MINIDUMP_TYPE dumpType = static_cast<MINIDUMP_TYPE>(MiniDumpWithThreadInfo | MiniDumpWithUnloadedModules);
constexpr std::size_t maxDir = 600;
constexpr int maxFrames = 62;

std::atomic<unsigned char> heapReported{0};

// Everything the handlers need, made at start-up. Static storage: the
// handlers run where the heap may be corrupt or its lock held by another
// thread, and a path from dataDir() would take the data folder's mutex.
struct CrashPrep {
    wchar_t logs[maxDir];
    std::size_t logsLen;
    wchar_t dumps[maxDir + 8];
    std::size_t dumpsLen;
    DumpFn dump;
    wchar_t path[maxDir + 64];   // the file being written
    char name[64];
    char text[24576];
    char line[512];
};
CrashPrep prep;
std::atomic<bool> prepared{false};
// Taken (never waited for) by the handler that writes: a second thread that
// fails meanwhile adds nothing rather than mixing its report into the buffers.
std::atomic_flag writing = ATOMIC_FLAG_INIT;

std::wstring dumpsDir() { return logsDir() + L"\\dumps"; }

DumpFn loadDump() {
    HMODULE dbg = LoadLibraryW(L"dbghelp.dll");  // stays loaded
    return dbg ? reinterpret_cast<DumpFn>(reinterpret_cast<void*>(GetProcAddress(dbg, "MiniDumpWriteDump"))) : nullptr;
}

// prep.path = dir + "\" + the ASCII name in prep.name.
const wchar_t* pathOf(const wchar_t* dir, std::size_t dirLen, const FixedText& name) {
    std::size_t n = 0;
    for (; n < dirLen && n < maxDir; ++n) prep.path[n] = dir[n];
    prep.path[n++] = L'\\';
    for (std::size_t i = 0; i < name.len && n + 1 < sizeof prep.path / sizeof prep.path[0]; ++i)
        prep.path[n++] = static_cast<wchar_t>(static_cast<unsigned char>(name.data[i]));
    prep.path[n] = 0;
    return prep.path;
}

const wchar_t* preparedFile(bool inDumps, const char* prefix, const SYSTEMTIME& t, const char* ext) {
    FixedText name{prep.name, sizeof prep.name};
    crashStampTo(name, prefix, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, ext);
    return inDumps ? pathOf(prep.dumps, prep.dumpsLen, name) : pathOf(prep.logs, prep.logsLen, name);
}

bool writeAll(HANDLE f, std::string_view bytes) {
    DWORD done = 0;
    return WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) && done == bytes.size();
}

// The dump with the failing thread's exception record and context; info may
// be null (no exception stream then).
void dumpTo(DumpFn dump, const wchar_t* path, EXCEPTION_POINTERS* info, DWORD threadId) {
    if (!dump) return;
    HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    MINIDUMP_EXCEPTION_INFORMATION ex{};
    ex.ThreadId = threadId;
    ex.ExceptionPointers = info;
    ex.ClientPointers = FALSE;
    dump(GetCurrentProcess(), GetCurrentProcessId(), f, dumpType, info ? &ex : nullptr, nullptr, nullptr);
    CloseHandle(f);
}

// Appends one important line to today's daily log through a handle of its
// own: the log's mutex may be held by the failing thread. Every write to a
// handle opened for appending lands whole at the end, so the line does not
// mix with one the log writes meanwhile.
void logImportant(const SYSTEMTIME& t, std::string_view text) {
    FixedText name{prep.name, sizeof prep.name};
    dayLogNameTo(name, t.wYear, t.wMonth, t.wDay);
    HANDLE f = CreateFileW(pathOf(prep.logs, prep.logsLen, name), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    FixedText line{prep.line, sizeof prep.line};
    importantLogLineTo(line, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, text);
    writeAll(f, line.view());
    CloseHandle(f);
}

// Deletes the oldest dumps until dumpsKept are left, one listing per
// deletion, without allocating (the crash handlers call it last).
void trimDumps(const wchar_t* dir, std::size_t dirLen) {
    wchar_t pattern[maxDir + 16];
    std::size_t n = 0;
    for (; n < dirLen && n < maxDir; ++n) pattern[n] = dir[n];
    for (const wchar_t* p = L"\\*.dmp"; *p; ++p) pattern[n++] = *p;
    pattern[n] = 0;
    for (int round = 0; round < 64; ++round) {
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW(pattern, &fd);
        if (h == INVALID_HANDLE_VALUE) return;
        std::size_t count = 0;
        std::uint64_t oldest = ~std::uint64_t(0);
        wchar_t oldestName[MAX_PATH] = {};
        do {
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            ++count;
            const std::uint64_t t = (static_cast<std::uint64_t>(fd.ftLastWriteTime.dwHighDateTime) << 32) |
                                    fd.ftLastWriteTime.dwLowDateTime;
            if (t < oldest) {
                oldest = t;
                std::size_t k = 0;
                for (; k + 1 < MAX_PATH && fd.cFileName[k]; ++k) oldestName[k] = fd.cFileName[k];
                oldestName[k] = 0;
            }
        } while (FindNextFileW(h, &fd));
        FindClose(h);
        if (count <= dumpsKept) return;
        wchar_t victim[maxDir + MAX_PATH + 2];
        std::size_t v = 0;
        for (; v < dirLen && v < maxDir; ++v) victim[v] = dir[v];
        victim[v++] = L'\\';
        for (std::size_t k = 0; oldestName[k]; ++k) victim[v++] = oldestName[k];
        victim[v] = 0;
        if (!DeleteFileW(victim)) return;
    }
}

std::size_t copyDir(wchar_t* to, const std::wstring& from) {
    const std::size_t n = from.size() < maxDir - 1 ? from.size() : maxDir - 1;
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    to[n] = 0;
    return n;
}

// Takes the writer's flag and makes sure the paths exist; false when another
// handler is writing.
bool beginReport() {
    if (writing.test_and_set()) return false;
    if (!prepared.load()) prepareCrashReports();   // start-up never ran: the best we can do
    return true;
}
}  // namespace

void prepareCrashReports() {
    const std::wstring logs = logsDir();
    const std::wstring dumps = dumpsDir();
    CreateDirectoryW(logs.c_str(), nullptr);
    CreateDirectoryW(dumps.c_str(), nullptr);
    prep.logsLen = copyDir(prep.logs, logs);
    prep.dumpsLen = copyDir(prep.dumps, dumps);
    prep.dump = loadDump();
    prepared.store(true);
}

void writeMiniDump(const std::wstring& fileName) {
    const std::wstring dir = dumpsDir();
    CreateDirectoryW(logsDir().c_str(), nullptr);
    CreateDirectoryW(dir.c_str(), nullptr);
    dumpTo(loadDump(), (dir + L"\\" + fileName).c_str(), nullptr, GetCurrentThreadId());
    trimDumps(dir.c_str(), dir.size());
}

long __stdcall crashFilter(_EXCEPTION_POINTERS* info) {
    void* ret[maxFrames];
    const USHORT n = RtlCaptureStackBackTrace(0, maxFrames, ret, nullptr);
    if (!beginReport()) return 0;
    SYSTEMTIME t;
    GetLocalTime(&t);
    // The dump first: it holds the most, and what follows may still fail.
    dumpTo(prep.dump, preparedFile(true, "crash", t, ".dmp"), info, GetCurrentThreadId());

    const auto exe = GetModuleHandleW(nullptr);
    const auto exeBase = reinterpret_cast<std::uint64_t>(exe);
    const EXCEPTION_RECORD* rec = info ? info->ExceptionRecord : nullptr;
    FixedText text{prep.text, sizeof prep.text};
    crashReportHeadTo(text, rec ? rec->ExceptionCode : 0, rec ? reinterpret_cast<std::uint64_t>(rec->ExceptionAddress) : 0,
                      exeBase);
    for (USHORT i = 0; i < n; ++i) {
        const auto addr = reinterpret_cast<std::uint64_t>(ret[i]);
        HMODULE mod = nullptr;
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                static_cast<LPCWSTR>(ret[i]), &mod) || !mod) {
            crashFrameTo(text, addr, false, nullptr, 0, 0, exeBase);
        } else if (mod == exe) {
            crashFrameTo(text, addr, true, nullptr, 0, 0, exeBase);
        } else {
            wchar_t path[260];
            const DWORD len = GetModuleFileNameW(mod, path, 260);
            std::size_t from = len;
            while (from > 0 && path[from - 1] != L'\\') --from;
            const bool named = len > from;
            crashFrameTo(text, addr, false, named ? path + from : L"?", named ? len - from : 1,
                         reinterpret_cast<std::uint64_t>(mod), exeBase);
        }
    }
    HANDLE f = CreateFileW(preparedFile(false, "crash", t, ".txt"), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
        writeAll(f, text.view());
        CloseHandle(f);
    }
    logImportant(t, crashLogLine);
    trimDumps(prep.dumps, prep.dumpsLen);
    writing.clear();
    return 0;
}

long __stdcall heapCorruptionHandler(_EXCEPTION_POINTERS* info) {
    const DWORD code = (info && info->ExceptionRecord) ? info->ExceptionRecord->ExceptionCode : 0;
    if ((code == heapCorruptionCode || code == stackOverrunCode) && heapReported.exchange(1) == 0) {
        if (!beginReport()) return 0;
        SYSTEMTIME t;
        GetLocalTime(&t);
        dumpTo(prep.dump, preparedFile(true, "heap", t, ".dmp"), info, GetCurrentThreadId());
        char buf[160];
        FixedText line{buf, sizeof buf};
        heapCorruptionLineTo(line, code);
        logImportant(t, line.view());
        trimDumps(prep.dumps, prep.dumpsLen);
        writing.clear();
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
