#include "ui/measure_text.h"

#include <string_view>
#include <unordered_map>

#include "settings/settings_values.h"
#include "ui/text_formats.h"
#include "ui/text_table.h"

namespace {
struct Cache {
    std::unordered_map<const TextFormat*, std::unordered_map<std::wstring, float>> byFormat;
    std::uint64_t computed = 0;
    std::size_t stored = 0;
};
Cache& cache() {
    static Cache c;
    return c;
}
}  // namespace

float measureText(const std::wstring& text, TextFormat* f) {
    if (!f) return 0;
    const std::wstring translated = settings::values.lang == 1 ? tr(text) : std::wstring();
    const std::wstring& s = settings::values.lang == 1 ? translated : text;
    Cache& c = cache();
    auto outer = c.byFormat.find(f);
    if (outer != c.byFormat.end()) {
        auto inner = outer->second.find(s);
        if (inner != outer->second.end()) return inner->second;
    }
    float width = 0;
    if (!s.empty() && !nativeWidth(*f, s, 4000, 100, width)) width = 0;
    if (++c.computed > maxMeasured) {
        c.byFormat.clear();
        c.computed = 0;
        c.stored = 0;
        return width;
    }
    if (s.size() > maxMeasuredKeyChars) return width;
    c.byFormat[f][s] = width;
    ++c.stored;
    return width;
}

void measureCacheReset() {
    Cache& c = cache();
    c.byFormat.clear();
    c.computed = 0;
    c.stored = 0;
}

std::uint64_t measureCount() { return cache().computed; }
std::size_t measureCacheSize() { return cache().stored; }
