// Free English text of the announcements turned into what an item needs: an
// HTML page as plain text, the first UTC time or date it names, the coins it
// names, a delisting notice split per delisting time, and the rule that drops
// stale items. Pure functions over their arguments (the patterns are built
// once and shared); any thread. A pattern that gives up on a text throws
// NewsPatternLimit (features/news/news_pattern.h).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "features/news/news_item.h"

constexpr std::int64_t newsDayMs = 86'400'000;
constexpr std::int64_t newsStaleMs = 3 * newsDayMs;     // event, day and publication all older: dropped
constexpr std::int64_t newsAheadMs = 90 * newsDayMs;    // an event further ahead is not kept

// Tags (and script and style content) become blanks, entities their
// characters (an unknown one a blank), runs of white space one blank.
std::string htmlToText(std::string_view html);

// Milliseconds since 1970 of a UTC civil time, proleptic Gregorian; no
// argument is held to its range (month 13 is January of the next year).
std::int64_t civilMs(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                     std::int64_t minute, std::int64_t second);
// 1 to 12 by the first three letters of an English month name; 0 otherwise.
int monthIndex(std::string_view name);

// The UTC date and time the text names first (the earliest of its forms:
// "2025-03-15 10:00 UTC", "March 15, 2025, 10:00 AM (UTC)", "10:00 (UTC) on
// March 15, 2025", "10:00 on March 15, 2025 (UTC)", "15 March, 2025 at 10:00
// UTC"); 0 when it names none.
std::int64_t parseNewsTime(std::string_view text);
// 00:00 UTC of the first date the text names ("2025-03-15", "March 15,
// 2025"; years 2000 to 2099); 0 when none.
std::int64_t parseNewsDate(std::string_view text);
// The coin symbols the text names: in parentheses, as pairs, and listed
// after "Delist" or "Remove"; each once, quote suffixes and stop words out.
std::vector<std::string> parseDelistSymbols(std::string_view text);
// The notice page of a delisting read against the item that led to it: one
// item per delisting time the page gives its pairs ("ABC/USDT March 15, 2025,
// 10:00 UTC"), ids base + "#" + time; without such pairs the base item with
// the coins and time of the page's first 3000 bytes of text.
std::vector<NewsItem> parseDelistNotice(const NewsItem& base, std::string_view html);

// A Kraken item whose title ends in a month and year that have ended.
bool krakenMonthOver(const NewsItem& n, std::int64_t nowMs);
// Whether the merge drops the item: stale, too far ahead, a margin or loan
// delisting, or a Kraken month that has ended.
bool newsSkip(std::int64_t nowMs, const NewsItem& n);

// Text with each no-break space (U+00A0) as one blank, so that the patterns'
// white space takes it.
std::string nbspAsBlank(std::string_view text);
