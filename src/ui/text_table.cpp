#include "ui/text_table.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <unordered_map>

#include "settings/settings_values.h"

namespace {

constexpr TrRow rowData[] = {
#define X(ru, en) {ru, en},
#include "ui/text_rows.inc"
#undef X
};
static_assert(std::size(rowData) == trRowCount);

bool isCyrillic(wchar_t c) { return c >= 0x0400 && c <= 0x04FF; }

bool isLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || isCyrillic(c);
}

bool holdsCyrillic(std::wstring_view s) {
    return std::any_of(s.begin(), s.end(), isCyrillic);
}

// A filter on the first two code units of a key: a row whose pair does not
// occur in the text cannot match, so its substring search is skipped. A
// superset filter: collisions only cost a search.
constexpr std::size_t pairBits = 4096;
using PairSet = std::bitset<pairBits>;

std::size_t pairHash(wchar_t a, wchar_t b) {
    const auto x = static_cast<std::uint32_t>(a) * 0x9E3779B1u ^ static_cast<std::uint32_t>(b) * 0x85EBCA77u;
    return (x >> 20) & (pairBits - 1);
}

void fillPairs(PairSet& set, std::wstring_view s) {
    set.reset();
    for (std::size_t i = 1; i < s.size(); ++i) set.set(pairHash(s[i - 1], s[i]));
}

struct SortedRow {
    std::wstring_view ru, en;
    std::size_t units = 0;      // UTF-16 length of the key
    bool wholeWord = false;
    std::size_t pair = 0;       // pairHash of the key's first two code units
};

// The rows longest key first; equal lengths keep table order. Built by the
// first call that needs it, kept until exit.
const std::vector<SortedRow>& sortedRows() {
    static std::vector<SortedRow> rows;
    if (rows.empty()) {
        const auto& table = trTable();
        rows.reserve(table.size());
        for (const TrRow& r : table) {
            SortedRow s;
            s.ru = r.ru;
            s.en = r.en;
            s.units = utf16Length(r.ru);
            s.wholeWord = s.units <= trWordKeyMax;
            s.pair = r.ru.size() >= 2 ? pairHash(r.ru[0], r.ru[1]) : 0;
            rows.push_back(s);
        }
        std::stable_sort(rows.begin(), rows.end(),
                         [](const SortedRow& a, const SortedRow& b) { return a.units > b.units; });
    }
    return rows;
}

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::wstring_view s) const { return std::hash<std::wstring_view>{}(s); }
};
struct TextEq {
    using is_transparent = void;
    bool operator()(std::wstring_view a, std::wstring_view b) const { return a == b; }
};
using ResultCache = std::unordered_map<std::wstring, std::wstring, TextHash, TextEq>;

ResultCache& resultCache() {
    static ResultCache cache;
    return cache;
}

// Replaces every counted occurrence of one key in w; false when none counted.
// The text is rebuilt once per row, so a text with many occurrences costs
// linear time, not one shift of the tail per occurrence.
bool replaceRow(std::wstring& w, const SortedRow& row, std::wstring& out) {
    const std::wstring_view k = row.ru;
    std::size_t pos = w.find(k);
    if (pos == std::wstring::npos) return false;
    bool any = false;
    std::size_t copied = 0;
    while (pos != std::wstring::npos) {
        if (row.wholeWord) {
            // The unit before is read from the text as it stands after the
            // replacements so far: right after an inserted value, its last unit.
            const bool startsText = pos == 0;
            const wchar_t before = startsText ? 0 : (any && pos == copied ? out.back() : w[pos - 1]);
            const std::size_t end = pos + k.size();
            const bool counts = (startsText || !isLetter(before)) && (end == w.size() || !isLetter(w[end]));
            if (!counts) {
                pos = w.find(k, end);
                continue;
            }
        }
        if (!any) {
            out.clear();
            out.reserve(w.size() + row.en.size());
            any = true;
        }
        out.append(w, copied, pos - copied);
        out.append(row.en);
        copied = pos + k.size();
        pos = w.find(k, copied);
    }
    if (!any) return false;
    out.append(w, copied, std::wstring::npos);
    w.swap(out);
    return true;
}

}  // namespace

const std::vector<TrRow>& trTable() {
    static const std::vector<TrRow> rows(std::begin(rowData), std::end(rowData));
    return rows;
}

std::size_t utf16Length(std::wstring_view s) {
    std::size_t n = s.size();
    if constexpr (sizeof(wchar_t) > 2) {
        // Wide characters beyond the basic plane take two UTF-16 units.
        for (wchar_t c : s) n += (static_cast<std::uint32_t>(c) >> 16) != 0;
    }
    return n;
}

std::wstring trReplace(std::wstring_view text) {
    std::wstring w(text);
    std::wstring spare;
    PairSet pairs;
    fillPairs(pairs, w);
    for (const SortedRow& row : sortedRows()) {
        if (row.ru.size() >= 2 && !pairs.test(row.pair)) continue;
        if (replaceRow(w, row, spare)) fillPairs(pairs, w);
    }
    return w;
}

std::wstring tr(std::wstring_view text) {
    if (settings::values.lang != 1) return std::wstring(text);
    if (!holdsCyrillic(text)) return std::wstring(text);
    sortedRows();
    ResultCache& cache = resultCache();
    if (auto it = cache.find(text); it != cache.end()) return it->second;
    std::wstring w = trReplace(text);
    if (text.size() > trCacheMaxTextUnits) return w;
    if (cache.size() > trCacheMaxEntries) cache.clear();
    cache.emplace(std::wstring(text), w);
    return w;
}

std::size_t trCacheSize() { return resultCache().size(); }

std::wstring periodLabel(int32_t minutes) {
    std::wstring label;
    if (minutes > 0 && minutes % 1440 == 0) {
        label = std::to_wstring(minutes / 1440) + L"д";
    } else if (minutes > 0 && minutes % 60 == 0) {
        label = std::to_wstring(minutes / 60) + L"ч";
    } else {
        label = std::to_wstring(minutes) + L"м";
    }
    return tr(label);
}
