// Hang report on Windows: every thread's stack, walked while it is suspended,
// and a minidump through the run-time loaded debug help library.
#include <windows.h>
#include <dbghelp.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/hang_watch.h"
#include "core/step_timer.h"

namespace {
// Bounds both the walk and the fixed arrays in report(), so a deeper stack is cut to its 48
// innermost frames.
constexpr int maxFrames = 48;

// Reads a stack slot without trusting the suspended thread's stack pointer.
bool readSlot(DWORD64 at, DWORD64& out) {
    SIZE_T got = 0;
    // Asking the system to copy the slot turns an unmapped address into a failed call, where a
    // plain read would fault in this thread. A short copy counts as a failure too.
    return ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<LPCVOID>(at), &out, sizeof out, &got) &&
           got == sizeof out;
}

// Walks a suspended thread's stack into a fixed array: nothing may allocate
// while another thread is stopped, since it may hold the heap's lock.
int walkStack(CONTEXT& ctx, DWORD64* frames) {
    int n = 0;
    while (n < maxFrames && ctx.Rip != 0) {
        frames[n++] = ctx.Rip;
        DWORD64 imageBase = 0;
        PRUNTIME_FUNCTION fn = RtlLookupFunctionEntry(ctx.Rip, &imageBase, nullptr);
        if (fn) {
            PVOID handlerData = nullptr;
            DWORD64 establisher = 0;
            // Rewrites ctx into the caller's registers, so the next turn of the loop records the
            // return address as its frame.
            RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, ctx.Rip, fn, &ctx, &handlerData, &establisher, nullptr);
        } else {
            // A leaf: the return address is on top of the stack.
            DWORD64 ret = 0;
            // An unreadable slot ends the walk; the frames found so far still count.
            if (!readSlot(ctx.Rsp, ret)) break;
            ctx.Rip = ret;
            // Drops the 8-byte return address, as the leaf's own return would have done.
            ctx.Rsp += 8;
        }
    }
    return n;
}

std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }  // ASCII names only
}  // namespace

std::uint32_t hangThreadId() { return GetCurrentThreadId(); }

// Writes the text report first, with one line per thread, then a minidump if the library loads,
// then the log line. Threads are stopped one at a time and each runs again before its line is
// formatted.
void HangWatch::report() {
    const auto exeBase = reinterpret_cast<std::uint64_t>(GetModuleHandleW(nullptr));
    SYSTEMTIME t;
    GetLocalTime(&t);
    const std::wstring dir = logsDir();
    CreateDirectoryW(dir.c_str(), nullptr);
    // The screen thread's registers as it hung, for the dump's exception
    // record; without them the dump gets none.
    CONTEXT uiContext{};
    bool haveUiContext = false;
    const std::wstring txt = dir + L"\\" + widen(hangReportName(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond));
    if (FILE* f = _wfopen(txt.c_str(), L"wb")) {
        std::string head = hangReportHead(version, uiThreadId, exeBase);
        std::fwrite(head.data(), 1, head.size(), f);
        HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        if (snap != INVALID_HANDLE_VALUE) {
            // The reporting thread leaves itself out: once suspended, it could not go on to resume
            // anything.
            const DWORD pid = GetCurrentProcessId(), self = GetCurrentThreadId();
            std::vector<DWORD> ids;
            THREADENTRY32 te{};
            // Thread32First fails unless the structure's size is filled in beforehand.
            te.dwSize = sizeof te;
            // The snapshot lists the threads of every process, hence the owner test. The ids are
            // gathered before any thread is stopped, because push_back may allocate.
            for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te))
                if (te.th32OwnerProcessID == pid && te.th32ThreadID != self) ids.push_back(te.th32ThreadID);
            CloseHandle(snap);
            // Moves the screen thread to the front, so its stack heads the report; the others keep
            // their snapshot order.
            std::stable_partition(ids.begin(), ids.end(), [&](DWORD id) { return id == uiThreadId; });
            for (DWORD id : ids) {
                HANDLE th = OpenThread(THREAD_QUERY_INFORMATION | THREAD_GET_CONTEXT | THREAD_SUSPEND_RESUME, FALSE, id);
                if (!th) continue;
                DWORD64 frames[maxFrames];
                int n = 0;
                // SuspendThread returns the earlier suspend count, or -1 on failure. After a
                // failure n stays 0 and the thread's line has no frames.
                if (SuspendThread(th) != static_cast<DWORD>(-1)) {
                    CONTEXT ctx{};
                    // Tells GetThreadContext which registers to fill, so it has to be set before
                    // the call.
                    ctx.ContextFlags = CONTEXT_FULL;
                    if (GetThreadContext(th, &ctx)) {
                        if (id == uiThreadId) {
                            uiContext = ctx;   // walkStack unwinds its copy
                            haveUiContext = true;
                        }
                        n = walkStack(ctx, frames);
                    }
                    // Must come before hangThreadLine and fwrite: both may need a lock that the
                    // stopped thread holds.
                    ResumeThread(th);
                }
                CloseHandle(th);
                std::uint64_t plain[maxFrames];
                for (int i = 0; i < n; ++i) plain[i] = frames[i];
                std::string line = hangThreadLine(id, id == uiThreadId, plain, static_cast<std::size_t>(n), exeBase);
                std::fwrite(line.data(), 1, line.size(), f);
            }
        }
        std::fclose(f);
    }
    using DumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                 PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);
    HMODULE dbg = LoadLibraryW(L"dbghelp.dll");  // kept loaded
    auto dump = dbg ? reinterpret_cast<DumpFn>(reinterpret_cast<void*>(GetProcAddress(dbg, "MiniDumpWriteDump"))) : nullptr;
    if (dump) {
        const std::wstring dmp = dir + L"\\hang.dmp";
        // CREATE_ALWAYS overwrites the dump of an earlier hang, while the text reports carry the
        // time in their names.
        HANDLE h = CreateFileW(dmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            EXCEPTION_RECORD rec{};
            rec.ExceptionCode = hangDumpCode;
            // The screen thread's instruction pointer stands as the exception address, so a
            // debugger opens the dump at the place where that thread hung.
            rec.ExceptionAddress = reinterpret_cast<PVOID>(uiContext.Rip);
            EXCEPTION_POINTERS ptrs{&rec, &uiContext};
            MINIDUMP_EXCEPTION_INFORMATION ex{};
            ex.ThreadId = uiThreadId;
            ex.ExceptionPointers = &ptrs;
            // The pointers are addresses in this same process.
            ex.ClientPointers = FALSE;
            dump(GetCurrentProcess(), GetCurrentProcessId(), h, MiniDumpWithThreadInfo, haveUiContext ? &ex : nullptr,
                 nullptr, nullptr);
            CloseHandle(h);
        }
    }
    diagLog(hangLogLine(stepAtHang), true);
}
