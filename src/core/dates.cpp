/*
 * Turns counts of milliseconds or seconds since 1970 into date and clock texts, and typed dates
 * back into such counts. Most formatters run one path: divide by 1000, break the seconds into
 * fields with localFields or utcFields, print into a fixed buffer, and widen the result through
 * ascii. parseDateTime goes the other way: it unifies the separators, splits date from time, reads
 * each half with scanInts and lets mktime apply the local zone. Nothing is kept between calls; the
 * local forms depend on the zone the C library uses.
 */
#include "core/dates.h"

#include <chrono>
#include <climits>
#include <cstdio>

#include "core/format.h"

// The two platform calls take their arguments in opposite order and report success differently:
// localtime_s returns 0, localtime_r a non-null pointer.
bool localFields(int64_t sec, std::tm& out) {
    const std::time_t t = static_cast<std::time_t>(sec);
#ifdef _WIN32
    if (localtime_s(&out, &t) == 0) return true;
#else
    if (localtime_r(&t, &out)) return true;
#endif
    // Most callers ignore the result, so the fields must be defined here. Zeroed fields print as
    // day 00, month 01, year 1900.
    out = std::tm{};
    return false;
}

// Same contract as localFields, but no zone or daylight rule enters the result.
bool utcFields(int64_t sec, std::tm& out) {
    const std::time_t t = static_cast<std::time_t>(sec);
#ifdef _WIN32
    if (gmtime_s(&out, &t) == 0) return true;
#else
    if (gmtime_r(&t, &out)) return true;
#endif
    out = std::tm{};
    return false;
}

int64_t nowMs() {
    using namespace std::chrono;
    // Follows the system clock, which can be set back or forward; spans are measured with perfMs
    // instead.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

// The Windows conversion accepts 1970-01-01 00:00:00 to 3000-12-31 23:59:59
// UTC only; the host build keeps to the same range so both agree.
constexpr int64_t lastConvertibleSec = 32535215999;

// 2024 and 2000 are leap years; 2100 is divisible by 100 but not by 400, so it is not.
bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `month` must be 1 to 12, as it indexes the table unchecked; parseDateTime makes sure of that
// before it calls.
int daysInMonth(int month, int year) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

bool isBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\v' || c == L'\f';
}

// Reads up to three "%d" numbers joined by `sep`, as swscanf("%d<sep>%d<sep>%d")
// would; returns how many were read. Values past the int range are clamped.
int scanInts(std::wstring_view s, wchar_t sep, int out[3]) {
    size_t i = 0;
    int count = 0;
    for (int k = 0; k < 3; ++k) {
        // The separator must follow the digits directly, while blanks are skipped after it: "14:
        // 20" gives two numbers, "14 :20" only one.
        if (k > 0) {
            if (i < s.size() && s[i] == sep)
                ++i;
            else
                break;
        }
        while (i < s.size() && isBlank(s[i])) ++i;
        bool neg = false;
        if (i < s.size() && (s[i] == L'+' || s[i] == L'-')) neg = s[i++] == L'-';
        // A missing number ends the scan, so "20..2026" counts one. Slots not reached keep what
        // the caller put there.
        if (i >= s.size() || s[i] < L'0' || s[i] > L'9') break;
        long long v = 0;
        // Surplus digits are still consumed, so the scan arrives at the next separator, but v
        // stops growing at ten billion and cannot overflow.
        for (; i < s.size() && s[i] >= L'0' && s[i] <= L'9'; ++i)
            if (v < 10'000'000'000LL) v = v * 10 + (s[i] - L'0');
        if (neg) v = -v;
        out[k] = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);
        ++count;
    }
    return count;
}

// Widens byte by byte, which is right for ASCII only. `n` is the result of snprintf: negative on
// an error, otherwise the length it wanted to write, so the caller's buffer must hold the whole
// text.
std::wstring ascii(const char* s, int n) {
    if (n < 0) return {};
    return std::wstring(s, s + n);
}

}  // namespace

// For "20/10/26 14:20" the text becomes "20.10.26 14:20", the date half yields 20, 10, 26 and so
// the year 2026, and the time half yields 14, 20 with second 0. `outMs` is assigned only after the
// last check.
bool parseDateTime(std::wstring_view text, int64_t refMs, int64_t& outMs) {
    std::wstring t(text);
    for (wchar_t& c : t)
        if (c == L',' || c == L'-' || c == L'/') c = L'.';

    std::tm ref;
    // If the reference time cannot be converted, the year comes out as 1900, and a text without
    // its own year is then refused by the range check below.
    localFields(refMs / 1000, ref);
    int day = ref.tm_mday, month = ref.tm_mon + 1, year = ref.tm_year + 1900;
    int hour = 0, minute = 0, second = 0;

    // These are views into `t`, so `t` must not change from here on.
    std::wstring_view all(t), datePart, timePart;
    bool hasDate = false;
    // The first blank parts date from time. Without one, a text with a dot and no colon is a date
    // at midnight, and anything else is read as a time.
    if (size_t sp = all.find(L' '); sp != std::wstring_view::npos) {
        datePart = all.substr(0, sp), timePart = all.substr(sp + 1), hasDate = true;
    } else if (all.find(L'.') != std::wstring_view::npos && all.find(L':') == std::wstring_view::npos) {
        datePart = all, timePart = L"00:00", hasDate = true;
    } else {
        timePart = all;
    }
    while (!timePart.empty() && timePart.front() == L' ') timePart.remove_prefix(1);

    int v[3] = {0, 0, 0};
    if (hasDate) {
        int n = scanInts(datePart, L'.', v);
        if (n < 2 || v[0] < 1 || v[0] > 31 || v[1] < 1 || v[1] > 12) return false;
        day = v[0], month = v[1];
        // Years up to 99 count from 2000: 26 gives 2026 and 99 gives 2099.
        if (n == 3) year = v[2] > 99 ? v[2] : 2000 + v[2];
    }
    // Applies to a year taken from the reference as well as to a typed one.
    if (year < 1970 || year > 3000) return false;
    // Refuse 31.02 and the like: the time library would roll it into March.
    if (day > daysInMonth(month, year)) return false;

    // scanInts leaves unread slots alone. Without this reset "05.03.2026 14:20" would keep 2026 in
    // the seconds slot and fail the range check.
    v[0] = v[1] = v[2] = 0;
    int n = scanInts(timePart, L':', v);
    if (n < 2 || v[0] < 0 || v[0] > 23 || v[1] < 0 || v[1] > 59 || v[2] < 0 || v[2] > 59) return false;
    hour = v[0], minute = v[1], second = n == 3 ? v[2] : 0;

    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 lets mktime find out whether daylight time applies on that date; 0 would claim standard
    // time and shift summer times by an hour.
    tm.tm_isdst = -1;
    const std::time_t sec = std::mktime(&tm);
    // A valid local date can still fall outside the range: 01.01.1970 00:00 three hours east of
    // UTC is second -10800.
    if (sec == std::time_t(-1) || sec < 0 || int64_t(sec) > lastConvertibleSec) return false;
    outMs = int64_t(sec) * 1000;
    return true;
}

std::string shortDateTime(int64_t ms) {
    std::tm t;
    localFields(ms / 1000, t);
    char buf[40];
    int n = std::snprintf(buf, sizeof buf, "%02d.%02d %02d:%02d", t.tm_mday, t.tm_mon + 1, t.tm_hour,
                          t.tm_min);
    return std::string(buf, n > 0 ? size_t(n) : 0);
}

// Takes characters 8-9 as the day and 5-6 as the month, so ten characters are needed; whatever
// follows them is ignored.
std::wstring isoToDayMonth(std::string_view iso) {
    if (iso.size() <= 9) return {};
    std::wstring r = L" · ";
    r += toWide(iso.substr(8, 2));
    r += L'.';
    r += toWide(iso.substr(5, 2));
    return r;
}

// Whole hours only: 90 gives 1 with the hour suffix. From 1440 minutes, one day, `dayText` is
// returned as it is, so 2880 reads the same as 1440.
std::string minutesText(int minutes, std::string_view minSuffix, std::string_view hourSuffix,
                        std::string_view dayText) {
    if (minutes >= 1440) return std::string(dayText);
    if (minutes >= 60) return std::to_string(minutes / 60) + std::string(hourSuffix);
    return std::to_string(minutes) + std::string(minSuffix);
}

// The starting point of the steady clock is unspecified, so only the difference of two readings
// has a meaning.
double perfMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

std::wstring dayMonthText(int64_t ms) {
    std::tm t;
    localFields(ms / 1000, t);
    char buf[40];
    return ascii(buf, std::snprintf(buf, sizeof buf, "%02d.%02d", t.tm_mday, t.tm_mon + 1));
}

std::wstring dateText(int64_t ms) {
    std::tm t;
    utcFields(ms / 1000, t);
    char buf[40];
    return ascii(buf, std::snprintf(buf, sizeof buf, "%02d.%02d.%02d", t.tm_mday, t.tm_mon + 1,
                                    (t.tm_year + 1900) % 100));
}

std::wstring isoDateAt(int64_t sec, bool yesterday) {
    std::tm t;
    // The day is taken off before the conversion, so the library handles month and year ends: ten
    // seconds into 2024-03-01 becomes 2024-02-29.
    localFields(yesterday ? sec - 86400 : sec, t);
    char buf[40];
    return ascii(buf, std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1,
                                    t.tm_mday));
}

std::wstring isoDate(bool yesterday) { return isoDateAt(int64_t(std::time(nullptr)), yesterday); }

std::wstring dateTimeText(int64_t ms) {
    std::tm t;
    localFields(ms / 1000, t);
    char buf[40];
    return ascii(buf, std::snprintf(buf, sizeof buf, "%02d.%02d.%04d  %02d:%02d:%02d", t.tm_mday,
                                    t.tm_mon + 1, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec));
}

std::wstring hmsText(int64_t ms, bool seconds) {
    std::tm t;
    localFields(ms / 1000, t);
    char buf[40];
    int n = seconds ? std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec)
                    : std::snprintf(buf, sizeof buf, "%02d:%02d", t.tm_hour, t.tm_min);
    return ascii(buf, n);
}

std::wstring clockText(int64_t ms, bool withDate) {
    std::tm t;
    localFields(ms / 1000, t);
    char buf[40];
    int n = withDate ? std::snprintf(buf, sizeof buf, "%02d.%02d %02d:%02d:%02d", t.tm_mday,
                                     t.tm_mon + 1, t.tm_hour, t.tm_min, t.tm_sec)
                     : std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return ascii(buf, n);
}

std::wstring stampText(int64_t ms, bool withDate) { return clockText(ms, withDate); }

std::wstring zoneClockText(int64_t ms, int32_t tzMinutes) {
    // tzLocalZone is a marker, not an offset, and must be caught before the arithmetic below.
    if (tzMinutes == tzLocalZone) return hmsText(ms, true);
    // A fixed offset from UTC, no daylight rule: the user picked this zone.
    std::tm t;
    // The offset is added first and the sum is read as UTC: 180 minutes turn 14:07:09 UTC into
    // 17:07:09. The cast makes the multiplication 64-bit.
    utcFields((ms + int64_t(tzMinutes) * 60000) / 1000, t);
    char buf[40];
    return ascii(buf, std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec));
}
