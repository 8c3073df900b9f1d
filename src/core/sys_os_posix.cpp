// Host stand-ins: the host name for the computer's name; no message queue.
#include <functional>
#include <thread>
#include <unistd.h>

#include "core/sys_os.h"

namespace sysos {

std::wstring computerName() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return {};
    std::wstring w;
    for (const char* p = buf; *p && w.size() < 15; ++p) w += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    return w;
}

void postNull(uint32_t) {}
void playWavAsync(const char*, std::size_t) {}
void lowerThreadPriority() {}
unsigned long currentThreadId() {
    return static_cast<unsigned long>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

}  // namespace sysos
