/*
 * Turns mouse presses, drags, duration buttons and typed text into one time range, kept in rwFrom
 * and rwTo as milliseconds. Mouse and button input ends in rwSetRange, which orders the two times,
 * enforces the minimum and rewrites the field texts. Typing runs the other way: rwTimeChar and
 * rwTimeKey edit a text, and rwPeriodCheck moves it into the range if it reads. rwFocus links the
 * two paths, since the field being typed in is not overwritten. rwGridClick must fill rwDrag
 * before rwDragRange does anything, and the caller must clear rwDrag on release.
 */
#include "ui/replay_range.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "core/dates.h"
#include "ui/edit_state.h"
#include "ui/input_box.h"
#include "ui/text_field.h"

std::int64_t rwFrom = 0, rwTo = 0;
std::wstring rwFromText, rwToText;
std::int32_t rwFocus = 0;
std::wstring rwPeriodError;
std::int32_t rwWeeksBack = 0;
bool rwVideoBusy = false;
RwDrag rwDrag;
RwGrid rwGrid;
RwStrip rwStrip;

std::int64_t round20(std::int64_t ms) { return (ms + 10000) / 20000 * 20000; }

namespace {
// Works in calendar fields, not by subtracting 24-hour spans, so a day of 23 or 25 hours still
// gives the right local hour. mktime normalises an mday of zero or less into an earlier month: the
// 3rd minus 5 days is mday -2. A failed conversion gives 0.
std::int64_t localMidnightPlus(int daysBack, int hour) {
    std::tm t{};
    if (!localFields(nowMs() / 1000, t)) return 0;
    t.tm_mday -= daysBack;
    t.tm_hour = hour;
    t.tm_min = 0;
    t.tm_sec = 0;
    t.tm_isdst = -1;   // the library decides daylight saving
    const std::time_t sec = std::mktime(&t);
    return sec == static_cast<std::time_t>(-1) ? 0 : static_cast<std::int64_t>(sec) * 1000;
}

// An unset keyHeld counts as shift not held.
bool shiftHeld() { return fieldSystem.keyHeld && fieldSystem.keyHeld(vk::shift); }
}  // namespace

std::int64_t daysAgoMs(int n) { return localMidnightPlus(n, 0); }

// Row 6 with rwWeeksBack 0 is today (0 days back); row 0 with rwWeeksBack 1 is 13 days back.
std::int64_t dayHourMs(int row, int hour) { return localMidnightPlus(7 * rwWeeksBack - row + 6, hour); }

// The subtraction is done in integers and the scaling in double, because a float cannot hold epoch
// milliseconds exactly. An empty span maps to the left end instead of dividing by zero.
float timeToX(const RwStrip& s, std::int64_t t) {
    const double span = static_cast<double>(s.t1 - s.t0);
    if (span == 0) return s.left;
    return static_cast<float>(static_cast<double>(t - s.t0) / span * (s.right - s.left) + s.left);
}

void rwSetRange(std::int64_t a, std::int64_t b) {
    const std::int64_t from = std::min(a, b);
    std::int64_t to = std::max(a, b);
    // A short range grows at its later end: 70000 to 75000 becomes 70000 to 90000.
    if (to - from < rwMinRangeMs) to = from + rwMinRangeMs;
    rwFrom = from;
    rwTo = to;
    rwPeriodError.clear();
    if (rwFocus != 1) fieldSetText(rwFromText, dateTimeText(from));
    if (rwFocus != 2) fieldSetText(rwToText, dateTimeText(to));
}

bool rwGridClick(float x, float y) {
    if (rwVideoBusy) return false;
    const RwGrid& g = rwGrid;
    if (g.shown && x >= g.x0 && x < g.x1 && y >= g.y0 && y < g.y1) {
        const float rowF = std::trunc((y - g.top) / g.cellH), colF = std::trunc((x - g.left) / g.cellW);
        // The bounding box can be larger than the cells, so a press beside them is refused. The
        // negated test also rejects NaN, before the casts to int.
        if (!(rowF >= 0 && rowF <= 6 && colF >= 0 && colF <= 23)) return false;
        const std::int64_t h = dayHourMs(static_cast<int>(rowF), static_cast<int>(colF));
        // Extending only widens the range until it holds the whole clicked hour, and starts no
        // drag.
        if (shiftHeld() && rwFrom < rwTo) {
            rwSetRange(std::min(h, rwFrom), std::max(h + hourMs, rwTo));
            return true;
        }
        rwDrag = RwDrag{1, h, 0, 0, 0};
        rwFocus = 0;
        rwSetRange(h, h + hourMs);
        return true;
    }
    const RwStrip& s = rwStrip;
    // An empty strip fails the first test, so the division further down has a positive width.
    if (!(s.right > s.left) || !(x >= s.left - 8 && x <= s.right + 8 && y >= s.top - 6 && y <= s.bottom + 6))
        return false;
    const float xf = timeToX(s, rwFrom), xt = timeToX(s, rwTo);
    const float df = std::fabs(x - xf), dt = std::fabs(x - xt);
    int mode = 0;
    // The left edge is tested first, so it wins when both edges lie within 7 px of the press.
    if (df <= 7) mode = 2;
    else if (dt <= 7) mode = 3;
    else if (xf < x && x < xt) mode = 4;
    rwDrag = RwDrag{mode, 0, rwFrom, rwTo, x};
    if (mode != 0) {
        rwFocus = 0;
        return true;
    }
    // A press outside the range moves the nearer edge there, the right one on a tie, without
    // starting a drag. On a strip of 1000 px over 1000 s, 100.5 px is t0 + 100500, which rounds to
    // t0 + 100000 if t0 is on a 20-s mark.
    const double at = static_cast<double>(s.t0) +
                      static_cast<double>(x - s.left) / static_cast<double>(s.right - s.left) * static_cast<double>(s.t1 - s.t0);
    const std::int64_t t = round20(static_cast<std::int64_t>(at));
    if (df < dt) rwSetRange(t, rwTo);
    else rwSetRange(rwFrom, t);
    return true;
}

bool rwDragRange(float x, float y) {
    RwDrag& d = rwDrag;
    if (d.mode == 0) return false;
    if (d.mode == 1) {
        const RwGrid& g = rwGrid;
        const float rowF = std::clamp(std::trunc((y - g.top) / g.cellH), 0.0f, 6.0f);
        const float colF = std::clamp(std::trunc((x - g.left) / g.cellW), 0.0f, 23.0f);
        // A NaN from a degenerate grid clamps to no cell: keep the range.
        if (std::isnan(rowF) || std::isnan(colF)) return true;
        const std::int64_t h = dayHourMs(static_cast<int>(rowF), static_cast<int>(colF));
        // Both the first and the current cell are included, hence the added hour after the later
        // one, whichever way the drag goes.
        rwSetRange(std::min(d.anchor, h), std::max(d.anchor, h) + hourMs);
        return true;
    }
    const RwStrip& s = rwStrip;
    // The offset is measured from the press and applied to the range stored then, so rounding does
    // not build up from move to move.
    const double offset = static_cast<double>(x - d.x) / std::max(s.right - s.left, 1.0f) *
                          static_cast<double>(s.t1 - s.t0);
    const auto off = static_cast<std::int64_t>(offset);
    std::int64_t from = rwFrom, to = rwTo;
    // The dragged edge stops 20 s short of the other one, so the edges cannot swap during the
    // drag.
    if (d.mode == 2) from = round20(std::min(d.to - rwMinRangeMs, d.from + off));
    else if (d.mode == 3) to = round20(std::max(rwFrom + rwMinRangeMs, d.to + off));
    else {
        from = round20(d.from + off);
        to = round20(d.to + off);
    }
    rwSetRange(from, to);
    return true;
}

void rwDuration(int minutes, std::int64_t now) {
    const std::int64_t length = static_cast<std::int64_t>(minutes) * 60000;
    // An existing range keeps its start and only its end moves; without one the range ends about
    // now.
    const std::int64_t start = rwFrom < rwTo ? rwFrom : round20(now - length);
    rwSetRange(start, start + length);
}

std::wstring rwSearchText;
std::int32_t rwPaneMode = 0;
std::int32_t rwListScroll = 0;
std::string rwSelKey;
std::wstring rwSelText1, rwSelText2;
std::int32_t rwChoiceState = 0;
RwVideo rwVideo;

PeriodCheck checkPeriod(const std::wstring& fromText, const std::wstring& toText, std::int64_t storedFrom,
                        std::int64_t storedTo, std::int64_t now) {
    // Starts with the stored edges, so both error returns hand the old range back.
    PeriodCheck r{storedFrom, storedTo, {}};
    std::int64_t from = 0, to = 0;
    if (!parseDateTime(fromText, storedFrom ? storedFrom : now, from) ||
        !parseDateTime(toText, storedTo ? storedTo : now, to)) {
        r.error = L"не понял время — например 20.10.2026 14:20:00";
        return r;
    }
    if (from >= to) {
        r.error = L"«По» должно быть позже «С»";
        return r;
    }
    r.from = from;
    r.to = to;
    return r;
}

// Writes the range directly instead of through rwSetRange, so the texts are not reformatted under
// the user's cursor. The 20-s minimum is therefore applied only when Enter calls rwSetRange.
void rwPeriodCheck(std::int64_t now) {
    const PeriodCheck c = checkPeriod(rwFromText, rwToText, rwFrom, rwTo, now);
    rwPeriodError = c.error;
    if (!c.error.empty()) return;
    rwFrom = c.from;
    rwTo = c.to;
}

// Only the text is filled in here; the range waits for the next check.
void rwFocusFrom(std::int64_t now) {
    if (rwFromText.empty()) fieldSetText(rwFromText, dateTimeText(round20(now - 900000)));
    rwFocus = 1;
}

void rwFocusTo(std::int64_t now) {
    if (rwToText.empty()) fieldSetText(rwToText, dateTimeText(round20(now)));
    rwFocus = 2;
}

namespace {
// Any focus but 1 gives the "to" text, so callers first make sure it is 1 or 2.
std::wstring& timeField(int focus) { return focus == 1 ? rwFromText : rwToText; }
}  // namespace

bool rwTimeKey(int key, std::int64_t now) {
    if (rwFocus == 1 || rwFocus == 2) {
        switch (key) {
            case vk::back:
                editBackspace(timeField(rwFocus));
                rwPeriodCheck(now);
                return true;
            case vk::tab:
                rwFocus = rwFocus == 1 ? 2 : 1;
                return true;
            case vk::enter:
                rwPeriodCheck(now);
                if (rwPeriodError.empty()) {
                    // The focus goes first, otherwise rwSetRange would skip this field and leave
                    // it as typed.
                    rwFocus = 0;
                    rwSetRange(rwFrom, rwTo);
                }
                return true;
            case vk::escape:
                rwPeriodError.clear();
                rwFocus = 0;
                if (rwFrom < rwTo) rwSetRange(rwFrom, rwTo);
                return true;
            default: return false;
        }
    }
    if (rwFocus == 3) {
        switch (key) {
            case vk::back:
                editBackspace(rwSearchText);
                rwListScroll = 0;
                return true;
            case vk::escape:
                // The first Esc empties the search, the second leaves it.
                if (!rwSearchText.empty()) fieldSetText(rwSearchText, L"");
                else rwFocus = 0;
                return true;
            case vk::enter: rwFocus = 0; return true;
            default: return false;
        }
    }
    if (key == vk::escape && !rwSearchText.empty()) {
        fieldSetText(rwSearchText, L"");
        return true;
    }
    return false;
}

void rwTimeChar(wchar_t c, std::int64_t now) {
    RwVideo& v = rwVideo;
    // An open video field takes precedence and swallows even the characters it refuses, so none
    // reach the pane below. The bounds on field also keep the index into text valid.
    if (v.open && v.field >= 1 && v.field <= 3) {
        const bool number = v.field == 3;
        const bool digit = c >= L'0' && c <= L'9';
        if (!(digit || (!number && (c == L'.' || c == L':' || c == L' ')))) return;
        std::wstring& text = v.text[v.field - 1];
        // A refused character has already returned, so the old text is replaced only by one that
        // is accepted.
        if (v.replaceOnKey && !fieldActive(text)) fieldSetText(text, L"");
        v.replaceOnKey = false;
        if (editRoom(text, rwVideoFieldLimit)) editChar(text, c);
        return;
    }
    if (c < 0x20) return;
    // Typing with no time field focused starts the search by itself.
    if (rwFocus != 1 && rwFocus != 2) {
        rwFocus = 3;
        if (editRoom(rwSearchText, rwSearchLimit)) editChar(rwSearchText, rwPaneMode == 1 && c > 0x7F ? ruToLatinKey(c) : c);
        rwListScroll = 0;
        return;
    }
    // The span from 0x2C to 0x3A holds the comma, minus, dot, slash, digits and colon.
    if ((c >= 0x2C && c <= 0x3A) || c == L' ') {
        std::wstring& text = timeField(rwFocus);
        if (editRoom(text, rwTimeLimit)) editChar(text, c);
    }
    rwPeriodCheck(now);
}

void rwSelect(const std::string& key, const std::wstring& text1, const std::wstring& text2) {
    // Choosing the same row again keeps its range, texts and state.
    if (key != rwSelKey) {
        rwSelKey = key;
        rwSelText1 = text1;
        rwSelText2 = text2;
        rwFrom = rwTo = 0;
        fieldSetText(rwFromText, L"");
        fieldSetText(rwToText, L"");
        rwChoiceState = 0;
    }
    if (rwFocus == 3) rwFocus = 0;
}
