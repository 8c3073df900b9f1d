// The Russian-to-English text table and the translation every shown text
// passes through. Interface thread only.
#pragma once
#include <string>
#include <string_view>
#include <vector>

struct TrRow {
    std::wstring_view ru;   // key: a whole text or a piece of one
    std::wstring_view en;
};

// The table in its fixed order, built on the first call.
const std::vector<TrRow>& trTable();

// The English form of a text when the English interface is on and the text
// holds Cyrillic; otherwise an unchanged copy.
std::wstring tr(std::wstring_view text);
