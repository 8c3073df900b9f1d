// layout.txt as any file may hold it: the reader builds what it can within
// its bounds and never crashes; what it built writes out and reads back to
// the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/layout_file.h"
#include "app/win_os_fake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ShellState shell;
    layoutRead(std::string_view(reinterpret_cast<const char*>(data), size));
    if (winList.size() > static_cast<std::size_t>(maxLayoutWins)) std::abort();
    for (Win* w : winList)
        if (w->tabs.empty() || !w->tree || w->activeTab < 0 ||
            static_cast<std::size_t>(w->activeTab) >= w->tabs.size())
            std::abort();
    const std::string once = layoutText();
    ShellState::reset();
    layoutRead(once);
    if (layoutText() != once) std::abort();
    return 0;
}
