// Texts of the status plaques of trading windows: exchange errors shortened
// to a Russian phrase, and the word wrap of a plaque into at most four lines.
// Pure functions; any thread.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// The shown part of an exchange error's tail (the text after the last " — "):
// the first phrase of the table whose key the tail holds, after the symbol
// name before a ":" when that name is at most 14 bytes; with no phrase, the
// tail itself, cut to 57 bytes and "…" when longer than 60 bytes, never
// inside a UTF-8 character.
std::string shortenError(std::string_view tail);

// The text a plaque shows for a journal entry: an error that begins with
// "ОШИБКА" and holds " — " shows its shortened tail, anything else the whole text.
std::string plaqueText(std::string_view text, bool isError);

constexpr std::size_t plaqueMaxLines = 4;
// The plaque's lines of at most m UTF-16 units (words split at blanks, a word
// longer than a line cut into lines of m); past four lines the fourth ends
// with "…".
std::vector<std::wstring> plaqueLines(std::wstring_view text, std::size_t m);
