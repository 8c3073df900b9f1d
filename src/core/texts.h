// Short texts shared by many windows and files: times, volumes and numbers,
// names and symbol keys, a UTF-8 cut and one-line texts for state files.
// Stateless; any thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/markets.h"

// "—" for 0, else local "dd.mm hh:mm".
std::wstring fileTimeText(int64_t msSince1970);
// The longest prefix of at most `limit` bytes that splits no character.
std::string utf8Cut(std::string_view text, std::size_t limit);
// UTF-8 of the text with ASCII letters upper-cased.
std::string upper(std::wstring_view text);
// The bytes with ASCII letters upper- or lower-cased; every other byte kept.
std::string asciiUpper(std::string_view text);
std::string asciiLower(std::string_view text);
// "%.0f" below 1000, else shortNum.
std::wstring volText(double v);
// Market code part / file-safe symbol part of a symbol key.
std::wstring keyMarketW(std::string_view key);
std::wstring keySymbolW(std::string_view key);
std::string marketNameU8(Exch e);
// "%.8f" without trailing zeros or a trailing point: 1.5, 2, 0.
std::string numStr(double v);

// Tabs and line breaks become blanks: the text fits one line of a state file.
std::string flatLine(std::string text);
