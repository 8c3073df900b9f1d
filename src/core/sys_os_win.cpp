#include <windows.h>
#include <mmsystem.h>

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

void lowerThreadPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

void playWavAsync(const char* wav, std::size_t) {
    // Asynchronous only: without a sound device a synchronous call waits
    // seconds before it fails. The result is not looked at.
    PlaySoundW(reinterpret_cast<LPCWSTR>(wav), nullptr, SND_MEMORY | SND_NODEFAULT | SND_ASYNC);
}

}  // namespace sysos
