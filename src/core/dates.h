// Typed dates, date and clock texts, candle interval names and the precise
// millisecond counter. Any thread.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// Broken-down local or UTC time of whole seconds since 1970; false when the C
// library refuses (fields are then zero).
bool localFields(int64_t sec, std::tm& out);
bool utcFields(int64_t sec, std::tm& out);
int64_t nowMs();                    // system clock, ms since 1970

// Reads "20.10.2026 14:20:00", "20/10/26 14:20", "14:20", "20.10" ... as local
// time; missing date parts come from `refMs`. False leaves `outMs` untouched.
bool parseDateTime(std::wstring_view text, int64_t refMs, int64_t& outMs);

std::string shortDateTime(int64_t ms);                 // "05.03 14:07", local
std::wstring isoToDayMonth(std::string_view iso);      // L" · 05.03"
std::string minutesText(int minutes, std::string_view minSuffix,
                        std::string_view hourSuffix, std::string_view dayText);
double perfMs();

std::wstring dayMonthText(int64_t ms);                 // local "05.03"
std::wstring dateText(int64_t ms);                     // UTC "05.03.26"
std::wstring isoDate(bool yesterday);                  // local "2026-03-05"
std::wstring isoDateAt(int64_t sec, bool yesterday);
std::wstring dateTimeText(int64_t ms);                 // "05.03.2026  14:07:09"
std::wstring hmsText(int64_t ms, bool seconds);
std::wstring clockText(int64_t ms, bool withDate);
std::wstring stampText(int64_t ms, bool withDate);
// The clock "hh:mm:ss" of a zone: tzMinutes east of UTC without any daylight
// rule, or the local zone for tzLocalZone.
constexpr int32_t tzLocalZone = 10000;
std::wstring zoneClockText(int64_t ms, int32_t tzMinutes);
