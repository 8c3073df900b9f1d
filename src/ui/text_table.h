// The Russian-to-English text table and the translation every shown text
// passes through, and the short period labels. Interface thread only: the
// sorted rows and the result cache are not locked.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TrRow {
    std::wstring_view ru;   // key: a whole text or a piece of one
    std::wstring_view en;
};

constexpr std::size_t trRowCount = 922;
// Keys of this many UTF-16 code units or fewer match only as whole words.
constexpr std::size_t trWordKeyMax = 4;
// The result cache is emptied when it holds more than this many texts and a
// new one is about to be stored.
constexpr std::size_t trCacheMaxEntries = 5000;
// Longer texts are translated on every call and never kept.
constexpr std::size_t trCacheMaxTextUnits = 2048;

// The table in its fixed order, built on the first call.
const std::vector<TrRow>& trTable();

// The English form of a text when the English interface is on and the text
// holds Cyrillic; otherwise an unchanged copy.
std::wstring tr(std::wstring_view text);

// The translation of a text regardless of the language setting, not cached
// (the replacement pass of tr).
std::wstring trReplace(std::wstring_view text);

// Texts in the result cache now.
std::size_t trCacheSize();

// Length in UTF-16 code units (a character outside the basic plane counts two,
// also where wchar_t holds it in one unit).
std::size_t utf16Length(std::wstring_view s);

// "5м", "1ч", "1д": a period in minutes as its short label, translated.
std::wstring periodLabel(int32_t minutes);
