/*
 * Builds the rows of the hot-keys page from one fixed table in which section titles and actions
 * share an int: below zero is a title, zero and up an action. hotKeyFilterFor walks the table once
 * and keeps its order. An empty search shows every title and the actions of the open section; any
 * other search ignores which section is open.
 */
#include "settings/hot_keys_page.h"

namespace {
std::wstring lowered(std::wstring s) {
    // The names are Latin and Cyrillic, all in the basic plane.
    for (auto& c : s) {
        if (c >= L'A' && c <= L'Z') c = c - L'A' + L'a';
        else if (c >= 0x410 && c <= 0x42F) c += 0x20;   // А..Я
        else if (c == 0x401) c = 0x451;                 // Ё
    }
    return s;
}
}  // namespace

HotKeysPage& hotKeysPage() {
    static HotKeysPage page;
    return page;
}

// The initializers must fill hotKeyLayoutSize exactly: with fewer, the tail becomes zeros, and 0
// is a real action that would be listed again.
const int hotKeyLayout[hotKeyLayoutSize] = {
    -1, 0,  4,  7,  12, 10, 14, 15, 16, 17, 58, 59, 5,  6,  8,  9,  18,
    -2, 20, 21, 37, 39, 40, 41, 42, 43, 44, 45, 22, 23, 62, 60, 48,
    -3, 25, 26, 27, 28, 29, 55, 56, 34, 30, 31, 32, 33, 38, 61, 35, 36, 1, 2, 3, 46, 47, 49, 50, 51, 52, 53,
};

std::vector<std::int32_t> hotKeyFilterFor(const std::wstring& search, int expandedSection,
                                          const wchar_t* (*actionName)(int), KeyChord (*boundChord)(int)) {
    const std::wstring q = lowered(search);
    std::vector<std::int32_t> rows;
    int section = 0;
    for (int e : hotKeyLayout) {
        if (e < 0) {
            rows.push_back(e);
            section = -e;
            continue;
        }
        if (q.empty()) {
            if (section == expandedSection) rows.push_back(e);
        } else if (lowered(actionName(e)).find(q) != std::wstring::npos ||
                   lowered(keyText(boundChord(e))).find(q) != std::wstring::npos) {
            rows.push_back(e);
        }
    }
    if (!q.empty()) {
        // Sections left without a match vanish.
        std::vector<std::int32_t> kept;
        // A title stays only when an action directly follows it: -1, -2, 20, -3 becomes -2, 20.
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i] >= 0 || (i + 1 < rows.size() && rows[i + 1] >= 0)) kept.push_back(rows[i]);
        rows.swap(kept);
    }
    return rows;
}
