// The search over every setting of the settings windows: the constant index
// of the settings (label, navigation section, item of the section), the
// matching of a query and the place a result names. The haystacks are folded
// once, on the first search. UI thread only.
#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct SearchEntry {
    const wchar_t* label;
    int section;   // 0..6 a navigation section, 7 the ladder-settings window, 8 the replay settings
    int item;      // index in the section's items
};
constexpr int ladderSettingsSection = 7, replaySettingsSection = 8;
constexpr std::size_t settingsIndexSize = 102;

// The entries in their fixed order.
std::span<const SearchEntry> settingsIndex();

// The indexes of the entries matching a query, in table order: every word of
// the folded query (cut at white space) occurs in the entry's haystack (its
// label, the section's label, and the item's label when the section has
// more than one). A query without words matches nothing.
std::vector<std::size_t> searchSettings(std::wstring_view query);

// Where a result leads, as its row shows it ("Внешний вид › Шрифты").
std::wstring entryPlace(const SearchEntry& e);
