// Cached widths of interface texts, per text format and per text as drawn
// (translated when English is on). At most maxMeasured widths are computed
// between two emptyings, over all formats together. UI thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct TextFormat;

constexpr std::uint64_t maxMeasured = 20000;
// Longer texts are measured every time: a key of their size would let one
// text hold more memory than the whole cache is meant to.
constexpr std::size_t maxMeasuredKeyChars = 1024;

float measureText(const std::wstring& text, TextFormat* f);
// Empties the cache of every format and sets the counter to 0.
void measureCacheReset();
// The counter of widths computed since the last emptying, and the number stored.
std::uint64_t measureCount();
std::size_t measureCacheSize();
