#include <windows.h>

#include "core/sys_os.h"

namespace sysos {

std::wstring computerName() {
    wchar_t buf[16] = {};
    DWORD n = 16;
    if (!GetComputerNameW(buf, &n)) return {};
    return std::wstring(buf, n);
}

void postNull(uint32_t threadId) { PostThreadMessageW(threadId, WM_NULL, 0, 0); }
unsigned long currentThreadId() { return GetCurrentThreadId(); }

}  // namespace sysos
