// Starts the crash and hang probes with a data folder of their own and reads
// what they left; checks dump trimming and the crash-dump registry values.
#include <windows.h>
#include <dbghelp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/crash.h"
#include "core/data_folder.h"
#include "core/hang_watch.h"
#include "core/step_timer.h"

namespace {
std::wstring exeFolder() {
    wchar_t buf[520];
    DWORD n = GetModuleFileNameW(nullptr, buf, 520);
    std::wstring p(buf, n);
    return p.substr(0, p.rfind(L'\\'));
}

std::wstring freshDir(const wchar_t* tag) {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    std::wstring d = std::wstring(tmp) + L"vd-" + tag + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                     std::to_wstring(GetTickCount64());
    CreateDirectoryW(d.c_str(), nullptr);
    return d;
}

// How long a probe may take before it counts as hung: writing a dump under
// Wine takes 15-25 s on a quiet machine and far longer while the other test
// programs run beside it.
constexpr DWORD probeWaitMs = 120000;

// Runs a probe with VD_DATA_DIR pointing at dataDir; returns false on a timeout.
bool runProbe(const std::wstring& exe, const std::wstring& args, const std::wstring& dataDir, DWORD waitMs) {
    std::wstring cmd = L"\"" + exe + L"\" " + args;
    // The child takes a copy of the environment when it is created; this
    // process read its own VD_DATA_DIR long before.
    wchar_t old[1024];
    const DWORD had = GetEnvironmentVariableW(L"VD_DATA_DIR", old, 1024);
    SetEnvironmentVariableW(L"VD_DATA_DIR", dataDir.c_str());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableW(L"VD_DATA_DIR", had && had < 1024 ? old : nullptr);
    if (!ok) return false;
    const bool done = WaitForSingleObject(pi.hProcess, waitMs) == WAIT_OBJECT_0;
    if (!done) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return done;
}

std::vector<std::wstring> filesIn(const std::wstring& dir, const wchar_t* pattern) {
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"\\" + pattern).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) out.push_back(fd.cFileName);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return out;
}

std::string dayLogText(const std::wstring& logs) {
    std::string all;
    for (const auto& f : filesIn(logs, L"*.log")) all += readFile(logs + L"\\" + f);
    return all;
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

bool dbghelpCanDump() {
    HMODULE m = LoadLibraryW(L"dbghelp.dll");
    return m && GetProcAddress(m, "MiniDumpWriteDump");
}
// The exception stream of a minidump file, read from its directory.
struct DumpException {
    bool found = false;
    std::uint32_t threadId = 0, code = 0, contextBytes = 0;
};
DumpException exceptionOf(const std::wstring& path) {
    DumpException out;
    const std::string d = readFile(path);
    MINIDUMP_HEADER head;
    if (d.size() < sizeof head) return out;
    std::memcpy(&head, d.data(), sizeof head);
    if (head.Signature != 0x504D444Du) return out;   // "MDMP"
    for (ULONG32 i = 0; i < head.NumberOfStreams; ++i) {
        MINIDUMP_DIRECTORY dir;
        const std::size_t at = head.StreamDirectoryRva + i * sizeof dir;
        if (at + sizeof dir > d.size()) return out;
        std::memcpy(&dir, d.data() + at, sizeof dir);
        if (dir.StreamType != ExceptionStream) continue;
        MINIDUMP_EXCEPTION_STREAM ex;
        if (dir.Location.Rva + sizeof ex > d.size()) return out;
        std::memcpy(&ex, d.data() + dir.Location.Rva, sizeof ex);
        out.found = true;
        out.threadId = ex.ThreadId;
        out.code = ex.ExceptionRecord.ExceptionCode;
        out.contextBytes = ex.ThreadContext.DataSize;
    }
    return out;
}
}  // namespace

TEST(CrashProbe, AccessViolationLeavesTextDumpAndLogLine) {
    const std::wstring dir = freshDir(L"crash");
    ASSERT_TRUE(runProbe(exeFolder() + L"\\crash_probe.exe", L"", dir, probeWaitMs));
    const std::wstring logs = dir + L"\\logs";
    const auto texts = filesIn(logs, L"crash-*.txt");
    ASSERT_EQ(texts.size(), 1u);
    const std::string report = readFile(logs + L"\\" + texts[0]);
    EXPECT_EQ(report.rfind("Vantrel Dovarin crash\r\ncode 0xc0000005 at 0x", 0), 0u) << report;
    const auto stackAt = report.find("stack (exe offsets):\r\n");
    ASSERT_NE(stackAt, std::string::npos);
    // The first frame is the filter itself, inside the program.
    const std::string first = report.substr(stackAt + 22, report.find("\r\n", stackAt + 22) - stackAt - 22);
    EXPECT_EQ(first.rfind("  0x", 0), 0u) << first;
    EXPECT_NE(report.find(".dll +0x"), std::string::npos) << report;  // system modules by file name
    const std::string log = dayLogText(logs);
    EXPECT_NE(log.find("! ПАДЕНИЕ программы — подробности в logs\\crash-*.txt, снимок в logs\\dumps"), std::string::npos)
        << log;
    if (dbghelpCanDump()) {
        const auto dumps = filesIn(logs + L"\\dumps", L"crash-*.dmp");
        ASSERT_EQ(dumps.size(), 1u);
        // The dump is named after the same second as the text.
        EXPECT_EQ(dumps[0].substr(0, dumps[0].size() - 4), texts[0].substr(0, texts[0].size() - 4));
        // It carries the faulting thread's exception record and context.
        const DumpException ex = exceptionOf(logs + L"\\dumps\\" + dumps[0]);
        ASSERT_TRUE(ex.found);
        EXPECT_EQ(ex.code, 0xC0000005u);
        EXPECT_NE(ex.threadId, 0u);
        EXPECT_GT(ex.contextBytes, 0u);
    }
}

TEST(CrashProbe, HeapCorruptionReportsOnceThenTheCrash) {
    const std::wstring dir = freshDir(L"heap");
    ASSERT_TRUE(runProbe(exeFolder() + L"\\crash_probe.exe", L"heap", dir, probeWaitMs));
    const std::wstring logs = dir + L"\\logs";
    const std::string log = dayLogText(logs);
    EXPECT_EQ(countOf(log, "! ПАДЕНИЕ программы: память повреждена (0xc0000374) — снимок в logs\\dumps"), 1) << log;
    EXPECT_EQ(countOf(log, "! ПАДЕНИЕ программы — подробности"), 1) << log;
    EXPECT_EQ(filesIn(logs, L"crash-*.txt").size(), 1u);
    if (dbghelpCanDump()) {
        const auto dumps = filesIn(logs + L"\\dumps", L"heap-*.dmp");
        ASSERT_EQ(dumps.size(), 1u);
        const DumpException ex = exceptionOf(logs + L"\\dumps\\" + dumps[0]);
        ASSERT_TRUE(ex.found);
        EXPECT_EQ(ex.code, heapCorruptionCode);
        EXPECT_GT(ex.contextBytes, 0u);
    }
}

// The filter used to allocate on the failing thread: with the heap's lock
// held by another thread (as when a crash hits while it allocates) it waited
// for ever and left nothing.
TEST(CrashProbe, CrashWhileAnotherThreadHoldsTheHeapLockStillReports) {
    const std::wstring dir = freshDir(L"locked");
    ASSERT_TRUE(runProbe(exeFolder() + L"\\crash_probe.exe", L"locked", dir, probeWaitMs));
    const std::wstring logs = dir + L"\\logs";
    const auto texts = filesIn(logs, L"crash-*.txt");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(readFile(logs + L"\\" + texts[0]).rfind("Vantrel Dovarin crash\r\ncode 0xc0000005 at 0x", 0), 0u);
    EXPECT_EQ(countOf(dayLogText(logs), "! ПАДЕНИЕ программы — подробности"), 1);
    if (dbghelpCanDump()) {
        EXPECT_EQ(filesIn(logs + L"\\dumps", L"crash-*.dmp").size(), 1u);
    }
}

TEST(HangProbe, BlockedUiThreadLeavesReportAndRecoveryLine) {
    const std::wstring dir = freshDir(L"hang");
    ASSERT_TRUE(runProbe(exeFolder() + L"\\hang_probe.exe", L"", dir, 2 * probeWaitMs));
    const std::wstring logs = dir + L"\\logs";
    const auto texts = filesIn(logs, L"hang-*.txt");
    ASSERT_EQ(texts.size(), 1u);
    const std::string report = readFile(logs + L"\\" + texts[0]);
    EXPECT_EQ(report.rfind("Vantrel Dovarin 0.99.1 hang: the screen's thread ", 0), 0u) << report;
    // The screen's thread comes first, with frames.
    const auto first = report.find("\r\nthread ");
    ASSERT_NE(first, std::string::npos) << report;
    const std::string line = report.substr(first + 2, report.find("\r\n", first + 2) - first - 2);
    EXPECT_NE(line.find(" (screen):"), std::string::npos) << report;
    EXPECT_NE(line.find(" 0x"), std::string::npos) << line;
    const std::string log = dayLogText(logs);
    EXPECT_NE(log.find("! ЗАВИСАНИЕ: окно не отвечает 5 с (шаг: проба: зависание) — снимок сохранён в папке логов "
                       "(hang-….txt, hang.dmp)"),
              std::string::npos)
        << log;
    // The hang lasts from the last heartbeat to the first fresh check: the
    // 7.5 s sleep plus the time the report itself kept the watchdog busy.
    const auto rec = log.find("Зависание прошло (");
    ASSERT_NE(rec, std::string::npos) << log;
    const int seconds = std::atoi(log.c_str() + rec + std::string("Зависание прошло (").size());
    EXPECT_GE(seconds, 7) << log;
    EXPECT_NE(log.find(" с, шаг: проба: зависание)", rec), std::string::npos) << log;
    // The step's own line: its length has only a lower bound, the sleep less a
    // timer tick; how much longer it took depends on the machine.
    const std::string slow = "Медленно: проба: зависание — ";
    const auto slowAt = log.find(slow);
    ASSERT_NE(slowAt, std::string::npos) << log;
    const std::string slowLine = log.substr(slowAt, log.find('\n', slowAt) - slowAt);
    char* msEnd = nullptr;
    const long ms = std::strtol(slowLine.c_str() + slow.size(), &msEnd, 10);
    EXPECT_GE(ms, 7400) << slowLine;
    EXPECT_EQ(std::string(msEnd).rfind(" мс (внутри без отдельных шагов)", 0), 0u) << slowLine;
    if (dbghelpCanDump()) {
        ASSERT_EQ(filesIn(logs, L"hang.dmp").size(), 1u);
        // The exception record carries the screen thread's context as it hung.
        const DumpException ex = exceptionOf(logs + L"\\hang.dmp");
        ASSERT_TRUE(ex.found);
        EXPECT_EQ(ex.code, HangWatch::hangDumpCode);
        const std::string head = "the screen's thread ";
        EXPECT_EQ(ex.threadId, std::strtoul(report.c_str() + report.find(head) + head.size(), nullptr, 10));
        EXPECT_GT(ex.contextBytes, 0u);
    }
}

TEST(WriteMiniDump, KeepsTheFiveNewestDumps) {
    const std::wstring dir = freshDir(L"dumps");
    setDataDirOverride(dir);
    const std::wstring dumps = dir + L"\\logs\\dumps";
    CreateDirectoryW((dir + L"\\logs").c_str(), nullptr);
    CreateDirectoryW(dumps.c_str(), nullptr);
    FILETIME base;
    GetSystemTimeAsFileTime(&base);
    for (int i = 0; i < 7; ++i) {
        const std::wstring p = dumps + L"\\old" + std::to_wstring(i) + L".dmp";
        HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        ULARGE_INTEGER t{{base.dwLowDateTime, base.dwHighDateTime}};
        t.QuadPart -= static_cast<ULONGLONG>(7 - i) * 3600ull * 10000000ull;  // old0 is the oldest
        FILETIME ft{t.LowPart, t.HighPart};
        SetFileTime(h, nullptr, nullptr, &ft);
        CloseHandle(h);
    }
    writeMiniDump(L"new.dmp");
    setDataDirOverride(L"");
    auto left = filesIn(dumps, L"*.dmp");
    std::sort(left.begin(), left.end());
    if (dbghelpCanDump() && std::find(left.begin(), left.end(), L"new.dmp") != left.end()) {
        EXPECT_EQ(left, (std::vector<std::wstring>{L"new.dmp", L"old3.dmp", L"old4.dmp", L"old5.dmp", L"old6.dmp"}));
    } else {
        EXPECT_EQ(left, (std::vector<std::wstring>{L"old2.dmp", L"old3.dmp", L"old4.dmp", L"old5.dmp", L"old6.dmp"}));
    }
}

TEST(WerDumps, WritesLocalDumpValuesAndLogsTheOutcome) {
    const std::wstring dir = freshDir(L"wer");
    setDataDirOverride(dir);
    std::vector<std::pair<std::string, bool>> lines;
    diagHooks().log = [&](const std::string& t, bool imp) { lines.emplace_back(t, imp); };
    const std::wstring exe = L"vd-wer-test-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    // The Wine prefix of the tests is private, so the machine-wide key may be
    // written; it is removed again below.
    const bool ok = enableWerDumpsUnder(HKEY_LOCAL_MACHINE, exe);
    if (ok) {
        HKEY k;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, werKeyFor(exe).c_str(), 0, KEY_QUERY_VALUE, &k), ERROR_SUCCESS);
        wchar_t folder[600];
        DWORD type = 0, size = sizeof folder;
        ASSERT_EQ(RegQueryValueExW(k, L"DumpFolder", nullptr, &type, reinterpret_cast<BYTE*>(folder), &size), ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
        EXPECT_EQ(size, (dir.size() + 11 + 1) * sizeof(wchar_t));   // "\\logs\\dumps" and its NUL
        EXPECT_EQ(std::wstring(folder), dir + L"\\logs\\dumps");
        DWORD v = 0;
        size = sizeof v;
        RegQueryValueExW(k, L"DumpType", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
        EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
        EXPECT_EQ(v, 1u);
        RegQueryValueExW(k, L"DumpCount", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
        EXPECT_EQ(v, 5u);
        RegCloseKey(k);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, werKeyFor(exe).c_str());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].first, "Снимки падений Windows включены — папка logs\\dumps");
        EXPECT_FALSE(lines[0].second);
        lines.clear();
    }
    // A key that cannot be created (no administrator rights) only logs.
    EXPECT_FALSE(enableWerDumpsUnder(reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x7654321)), exe));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first.rfind("Снимки падений Windows не включены: нужна учётная запись администратора", 0), 0u);
    EXPECT_FALSE(lines[0].second);
    diagHooks() = DiagHooks{};
    setDataDirOverride(L"");
    EXPECT_NE(GetFileAttributesW((dir + L"\\logs\\dumps").c_str()), INVALID_FILE_ATTRIBUTES);
}
