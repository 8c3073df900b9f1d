// Test helper: installs the crash handlers as start-up does and crashes.
// "heap" first raises the heap-corruption code twice (continued by a handler
// of its own) before the access violation; "locked" crashes while another
// thread holds the lock of the run-time library's heap.
#include <windows.h>
#include <malloc.h>

#include <cwchar>

#include "core/crash.h"
#include "core/day_log.h"

namespace {
LONG WINAPI continueHeapCode(EXCEPTION_POINTERS* info) {
    return info->ExceptionRecord->ExceptionCode == heapCorruptionCode ? EXCEPTION_CONTINUE_EXECUTION
                                                                      : EXCEPTION_CONTINUE_SEARCH;
}
// The product's filter hands the crash on to the system; here the system's
// handling would start a debugger, so the probe ends itself once the filter
// has written its report.
LONG WINAPI filterThenExit(EXCEPTION_POINTERS* info) {
    crashFilter(info);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_CONTINUE_SEARCH;
}

HANDLE heapHeld = nullptr;
DWORD WINAPI holdHeap(void*) {
    HeapLock(reinterpret_cast<HANDLE>(_get_heap_handle()));
    SetEvent(heapHeld);
    Sleep(INFINITE);
    return 0;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    // No fault dialog or debugger once the filter has passed the crash on.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(filterThenExit);
    AddVectoredExceptionHandler(1, heapCorruptionHandler);
    prepareCrashReports();
    DayLog::write("проба падения", false);
    if (argc > 1 && std::wcscmp(argv[1], L"heap") == 0) {
        AddVectoredExceptionHandler(0, continueHeapCode);
        RaiseException(heapCorruptionCode, 0, 0, nullptr);
        RaiseException(heapCorruptionCode, 0, 0, nullptr);
    }
    if (argc > 1 && std::wcscmp(argv[1], L"locked") == 0) {
        heapHeld = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        CloseHandle(CreateThread(nullptr, 0, holdHeap, nullptr, 0, nullptr));
        WaitForSingleObject(heapHeld, INFINITE);
    }
    volatile int* p = nullptr;
    *p = 1;
    return 0;
}
