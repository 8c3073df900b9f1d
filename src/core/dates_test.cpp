/*
 * Checks the clocks, the reading of typed dates and each text form against tables of inputs and
 * expected results. Local expectations start from localMs, UTC ones from fixed tick counts. Parsed
 * results go through fieldsOf before they are compared, and table loops name the failing row. One
 * test changes the process's time zone and has to put it back for the tests after it.
 */
#include "core/dates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/format.h"
#include "core/mono_clock.h"
#include "local_fields.h"

// Local-time results are checked by breaking them back into local fields, so
// the tests hold in whatever zone the machine (or Wine) runs in.

namespace {

using localtest::Fields;
using localtest::fieldsOf;
using localtest::localMs;

// 2026-03-05 14:07:09 UTC
constexpr int64_t utcSample = 1772719629000;

}  // namespace

// The coarse clocks read the precise ones' time, at most a system tick late:
// never ahead, never in another unit or from another epoch.
TEST(CoarseClocks, ThePreciseTimeAtMostATickLate) {
    for (int i = 0; i < 200; ++i) {
        // The order of the reads matters: precise clocks before and after bracket the coarse ones,
        // so each coarse value has a known upper and lower bound.
        const int64_t wall0 = nowMs(), up0 = uptimeMs();
        const int64_t wall = coarseWallMs(), up = coarseUptimeMs();
        const int64_t wall1 = nowMs(), up1 = uptimeMs();
        EXPECT_LE(wall, wall1);
        // 100 ms leaves ample room for a tick, which is usually about 16 ms on Windows.
        EXPECT_GE(wall, wall0 - 100);
        EXPECT_LE(up, up1);
        EXPECT_GE(up, up0 - 100);
    }
}

TEST(TypedDates, AcceptedForms) {
    // The reference has its own hour, minute and second, so a time that leaked from it would show:
    // "20.10" must give midnight, not 10:11:12.
    const int64_t ref = localMs(L"07.03.2025 10:11:12");
    struct Case { const wchar_t* text; Fields want; };
    const Case cases[] = {
        {L"20.10.2026 14:20:00", {2026, 10, 20, 14, 20, 0}},
        {L"20/10/26 14:20", {2026, 10, 20, 14, 20, 0}},
        {L"14:20", {2025, 3, 7, 14, 20, 0}},                 // reference day
        {L"20.10", {2025, 10, 20, 0, 0, 0}},                 // reference year, midnight
        {L"20-10-2026", {2026, 10, 20, 0, 0, 0}},
        {L"20,10,2026 9:05:07", {2026, 10, 20, 9, 5, 7}},
        {L"20.10.2026    14:20", {2026, 10, 20, 14, 20, 0}},  // blanks before the time
        {L"1.1.1999 10:00", {1999, 1, 1, 10, 0, 0}},
        {L"5.6.99 23:59:59", {2099, 6, 5, 23, 59, 59}},      // two-digit years are 20xx
        {L"29.02.2024 12:00", {2024, 2, 29, 12, 0, 0}},      // leap year
        {L"29.02.2000 12:00", {2000, 2, 29, 12, 0, 0}},      // divisible by 400
        {L"31.12.2026 0:0", {2026, 12, 31, 0, 0, 0}},
        {L"30.04.2026 08:00", {2026, 4, 30, 8, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.text));
        // -1 is no whole second, so a result that was never written fails the check below.
        int64_t out = -1;
        ASSERT_TRUE(parseDateTime(c.text, ref, out));
        EXPECT_EQ(out % 1000, 0);
        EXPECT_EQ(fieldsOf(out), c.want);
    }
}

TEST(TypedDates, RefusedTextsLeaveOutputAlone) {
    // 2025 is no leap year, which is why the bare "29.02" in the table must be refused.
    const int64_t ref2025 = localMs(L"07.03.2025 10:00");
    // The rows stop at different checks: "20" has no dot and is read as a time with one number,
    // "20.10.2026 " has an empty time, and "20..2026" yields one number where a date needs two.
    const wchar_t* bad[] = {
        L"32.10.2026 10:00", L"20.13.2026 10:00", L"20.10.2026 24:00", L"20.10.2026 ",
        L"0.10.2026 10:00",  L"20.0.2026 10:00",  L"20.10.2026 14",    L"14:60",
        L"20.10.2026 14:20:60", L"abc", L"", L"20", L"20.10.2026 x", L"20..2026 10:00",
        // days the month does not have: the time library would roll them over
        L"31.02.2026 10:00", L"29.02.2025 10:00", L"30.02.2024 10:00", L"31.04.2026 10:00",
        L"31.06.2026", L"31.09.26 01:00", L"31.11.2026 10:00", L"29.02.2100 10:00", L"29.02",
        // outside what the Windows conversion takes, refused in both builds alike
        L"01.01.3001 10:00", L"01.06.1969 10:00",
    };
    for (const wchar_t* t : bad) {
        SCOPED_TRACE(toUtf8(t));
        // 777 is no multiple of 1000, so no accepted date could produce it by chance.
        int64_t out = 777;
        EXPECT_FALSE(parseDateTime(t, ref2025, out));
        EXPECT_EQ(out, 777);
    }
    int64_t out = 0;
    EXPECT_TRUE(parseDateTime(L"29.02", localMs(L"01.01.2024 10:00"), out));   // leap reference year
    EXPECT_EQ(fieldsOf(out), (Fields{2024, 2, 29, 0, 0, 0}));
}

TEST(DateTexts, LocalForms) {
    // Rounding would turn 14:07:09.999 into 14:07:10 in the forms that show seconds.
    const int64_t t = localMs(L"05.03.2026 14:07:09") + 999;   // ms are cut, not rounded
    EXPECT_EQ(shortDateTime(t), "05.03 14:07");
    EXPECT_EQ(dayMonthText(t), L"05.03");
    EXPECT_EQ(dateTimeText(t), L"05.03.2026  14:07:09");
    EXPECT_EQ(hmsText(t, true), L"14:07:09");
    EXPECT_EQ(hmsText(t, false), L"14:07");
    EXPECT_EQ(clockText(t, true), L"05.03 14:07:09");
    EXPECT_EQ(clockText(t, false), L"14:07:09");
    EXPECT_EQ(stampText(t, true), L"05.03 14:07:09");
    EXPECT_EQ(stampText(t, false), L"14:07:09");
    // Day 9 and month 11 show a swapped order, and midnight shows that zeros keep both digits.
    const int64_t m = localMs(L"09.11.2026 00:00");
    EXPECT_EQ(dateTimeText(m), L"09.11.2026  00:00:00");
}

TEST(DateTexts, UtcDateWhateverTheZone) {
    EXPECT_EQ(dateText(0), L"01.01.70");
    EXPECT_EQ(dateText(utcSample), L"05.03.26");
    EXPECT_EQ(dateText(utcSample + 999), L"05.03.26");
    // The last second of 1999 in UTC; one second more would print the year as "00".
    EXPECT_EQ(dateText(946684799000), L"31.12.99");
}

#ifndef _WIN32
// The host build can pin a zone west of UTC; under Wine the zone is the host's.
TEST(DateTexts, EpochIsPreviousDayWestOfUtc) {
    const char* old = std::getenv("TZ");
    // Copied because the pointer from getenv may no longer be valid once setenv changes the
    // variable.
    std::string saved = old ? old : "";
    // In a POSIX zone text a positive number means hours west, so "XST5" is UTC-5 and second 0
    // falls at 19:00 on 31 December 1969.
    setenv("TZ", "XST5", 1);
    // localtime_r need not look at TZ by itself, so tzset has to follow each change.
    tzset();
    // EXPECT rather than ASSERT: a failed check must not leave the function before the zone is
    // restored.
    EXPECT_EQ(dayMonthText(0), L"31.12");
    EXPECT_EQ(dateText(0), L"01.01.70");
    EXPECT_EQ(hmsText(0, true), L"19:00:00");
    // A variable that was unset is removed again, since an empty TZ does not mean the same as
    // none.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
#endif

TEST(DateTexts, IsoDateYesterdayJustAfterMidnight) {
    struct Case { const wchar_t* at; const wchar_t* today; const wchar_t* yesterday; };
    const Case cases[] = {
        {L"05.03.2026 00:00:30", L"2026-03-05", L"2026-03-04"},
        {L"01.03.2024 00:00:10", L"2024-03-01", L"2024-02-29"},
        {L"01.01.2026 00:01", L"2026-01-01", L"2025-12-31"},
        {L"15.07.2026 23:59:59", L"2026-07-15", L"2026-07-14"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.at));
        // isoDateAt takes seconds while localMs gives milliseconds.
        const int64_t sec = localMs(c.at) / 1000;
        EXPECT_EQ(isoDateAt(sec, false), c.today);
        EXPECT_EQ(isoDateAt(sec, true), c.yesterday);
    }
    // isoDate reads the real clock, so just the length of "yyyy-mm-dd" can be foretold.
    EXPECT_EQ(isoDate(false).size(), 10u);
}

TEST(DateTexts, LadderClockZone) {
    struct Case { int32_t tz; const wchar_t* want; };
    // Offsets may cross midnight: 14:07:09 plus 840 minutes is 28:07:09, shown as 04:07:09 of the
    // next day.
    const Case cases[] = {
        {180, L"17:07:09"}, {0, L"14:07:09"}, {-720, L"02:07:09"}, {840, L"04:07:09"}, {-60, L"13:07:09"},
    };
    for (const Case& c : cases) EXPECT_EQ(zoneClockText(utcSample, c.tz), c.want) << c.tz;
    EXPECT_EQ(zoneClockText(utcSample, tzLocalZone), hmsText(utcSample, true));
}

TEST(DateTexts, ShortForms) {
    EXPECT_EQ(isoToDayMonth("2026-03-05"), L" · 05.03");
    EXPECT_EQ(isoToDayMonth("2026-03-05T10:00:00Z"), L" · 05.03");
    EXPECT_EQ(isoToDayMonth("2026-03"), L"");
    // Nine characters, one short of a full date.
    EXPECT_EQ(isoToDayMonth("2026-03-0"), L"");
    struct Case { int min; const char *m, *h, *d, *want; };
    // Pairs around the limits: 59 stays in minutes and 60 is the first hour, while 119 still
    // counts as one hour.
    const Case cases[] = {
        {90, "m", "h", "1d", "1h"},       {1440, "m", "h", "1d", "1d"},   {5, "m", "h", "1d", "5m"},
        {240, "m", "H", "1Dutc", "4H"},   {15, "min", "h", "1Dutc", "15min"},
        {2880, "m", "h", "1d", "1d"},     {60, "m", "h", "1d", "1h"},     {59, "m", "h", "1d", "59m"},
        {119, "m", "h", "1d", "1h"},      {10080, "m", "H", "1Dutc", "1Dutc"},
    };
    for (const Case& c : cases) EXPECT_EQ(minutesText(c.min, c.m, c.h, c.d), c.want) << c.min;
    const double p1 = perfMs(), p2 = perfMs();
    // Equal readings are allowed, as both calls may fall within one step of the clock.
    EXPECT_LE(p1, p2);
}
