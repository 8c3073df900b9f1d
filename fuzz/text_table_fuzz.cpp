// Any text may reach the translation: exchange messages and log lines are
// shown through it. Every input must come back from the cached and the
// uncached road alike, with the result cache kept within its limit.
#include "settings/settings_values.h"
#include "ui/text_table.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    settings::values.lang = 1;
    // Two bytes a code unit; a high byte below 8 lands in the Cyrillic block or
    // in the blanks and digits around it, so the table's keys do occur.
    std::wstring text;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const unsigned hi = data[i], lo = data[i + 1];
        wchar_t c;
        if (hi < 4) c = static_cast<wchar_t>(0x0400 + lo);
        else if (hi < 8) c = static_cast<wchar_t>(0x20 + lo % 0x60);
        else c = static_cast<wchar_t>((hi << 8) | lo);
        text.push_back(c);
    }
    const std::wstring once = tr(text);
    if (tr(text) != once || trReplace(text) != once) std::abort();
    if (trCacheSize() > trCacheMaxEntries + 1) std::abort();
    return 0;
}
