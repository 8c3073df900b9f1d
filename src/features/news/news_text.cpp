/*
 * Turns announcement text into times, days, coin symbols and split notices, and decides which
 * items are dropped. The text parsers first run nbspAsBlank, so that the white space in the
 * patterns also takes no-break spaces, and then search with static patterns built on first use. A
 * notice page passes through htmlToText, is cut at its first "delist", and is split into items per
 * delisting time, or else falls back to the general time, date and symbol searches. Times are UTC
 * milliseconds, and 0 stands for "not found" throughout, so a result of 0 or less is never
 * reported as a time.
 */
#include "features/news/news_text.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "features/news/delist_token.h"
#include "features/news/news_pattern.h"

namespace {

// The month names of every date form, longest first where one begins another
// ("Sept" after "Sep" backtracks into it).
#define VD_MONTHS                                                                                      \
    "January|February|March|April|May|June|July|August|September|October|November|December|Jan|Feb|" \
    "Mar|Apr|Jun|Jul|Aug|Sep|Sept|Oct|Nov|Dec"
// Holds one capture group, the month name, so every pattern that uses it must count that group
// when it numbers the later ones. The dot of an abbreviation stays outside the group.
#define VD_M "(" VD_MONTHS ")\\.?"
// A time of form B and E after the date: "at", AM or PM, a range's end
// skipped (a hyphen or an en dash, taken whole), the UTC mark.
#define VD_TIME_TAIL                                                                               \
    ",?\\s*(?:at\\s+)?(\\d{1,2}):(\\d{2})(?::(\\d{2}))?\\s*(AM|PM)?(?:\\s*(?:-|\xE2\x80\x93)\\s*" \
    "\\d{1,2}:\\d{2}(?:\\s*(?:AM|PM))?)?\\s*\\(?\\s*UTC"

// from_chars leaves v untouched when it fails, so an empty group, such as seconds that were not
// written, counts as 0, and so does a number too large for 64 bits.
std::int64_t num(std::string_view digits) {
    std::int64_t v = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), v);
    return v;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The largest possible position, so that the first real match always compares as earlier.
constexpr std::size_t none = static_cast<std::size_t>(-1);

// Hour of a 12-hour clock: PM below 12 adds 12, 12 AM is 0.
std::int64_t hour12(std::int64_t hour, std::string_view mark) {
    if (mark.empty()) return hour;
    // Clearing bit 0x20 turns an ASCII lower-case letter into its capital; the forms ignore case,
    // so the mark can be "pm" as well as "PM".
    const char c = static_cast<char>(mark[0] & ~0x20);
    // An hour already past 12 stays as it is: "13:00 PM" remains 13.
    if (c == 'P' && hour < 12) return hour + 12;
    if (c == 'A' && hour == 12) return 0;
    return hour;
}

// Tries each form once and keeps the valid result whose match starts earliest in the text, not the
// earliest in time. Only the first match of each form is considered.
std::int64_t timeOf(std::string_view text) {
    static const NewsPattern formA(
        "(\\d{4})-(\\d{1,2})-(\\d{1,2})[ T](\\d{1,2}):(\\d{2})(?::(\\d{2}))?\\s*\\(?\\s*UTC", Caseless::Yes);
    static const NewsPattern formB(VD_M "\\s+(\\d{1,2}),?\\s+(\\d{4})" VD_TIME_TAIL, Caseless::Yes);
    // Form C demands UTC after the date, form D a parenthesised "(UTC)" before it. A text with a
    // bare "10:00 UTC on March 15, 2025" therefore fits neither.
    static const NewsPattern formC("(\\d{1,2}):(\\d{2})(?::(\\d{2}))?\\s*(?:\\(UTC\\)\\s*)?on\\s+" VD_M
                                   "\\s+(\\d{1,2}),?\\s+(\\d{4})\\s*\\(?\\s*UTC",
                                   Caseless::Yes);
    static const NewsPattern formD("(\\d{1,2}):(\\d{2})(?::(\\d{2}))?\\s*\\(UTC\\)\\s*(?:on\\s+)?" VD_M
                                   "\\s+(\\d{1,2}),?\\s+(\\d{4})",
                                   Caseless::Yes);
    // Gate writes the day first: "on 9 December, 2022 at 08:00 UTC".
    static const NewsPattern formE("(\\d{1,2})\\s+" VD_M ",?\\s+(\\d{4})" VD_TIME_TAIL, Caseless::Yes);

    std::size_t best = none;
    std::int64_t result = 0;
    NewsMatch m;
    if (formA.search(text, m)) {
        result = civilMs(num(m.group(1)), num(m.group(2)), num(m.group(3)), num(m.group(4)), num(m.group(5)),
                         num(m.group(6)));
        best = m.start();
        // A time at or before 1970 counts as not found; resetting best lets a later match of
        // another form still win.
        if (result <= 0) {
            result = 0;
            best = none;
        }
    }
    // The strict comparison means that, at equal positions, the form tried first keeps its result.
    const auto take = [&](std::int64_t candidate, std::size_t at) {
        if (candidate > 0 && at < best) {
            result = candidate;
            best = at;
        }
    };
    // Forms B and E: the date (month and day in either order, then the
    // year as group 3), then hour, minute, second and AM or PM as groups 4 to 7.
    const auto dated = [&](const NewsPattern& form, int monthGroup, int dayGroup) {
        if (!form.search(text, m)) return;
        const int month = monthIndex(m.group(monthGroup));
        if (month != 0)
            take(civilMs(num(m.group(3)), month, num(m.group(dayGroup)), hour12(num(m.group(4)), m.group(7)),
                         num(m.group(5)), num(m.group(6))),
                 m.start());
    };
    // Form B captures month then day, form E day then month; the later groups sit at the same
    // numbers in both, so the two share this lambda.
    dated(formB, 1, 2);
    // Forms C and D number their groups alike: hour, minute, second, month, day, year. Neither has
    // an AM or PM group, so the hour is used as written.
    for (const NewsPattern* form : {&formD, &formC}) {
        if (!form->search(text, m)) continue;
        const int month = monthIndex(m.group(4));
        if (month != 0)
            take(civilMs(num(m.group(6)), month, num(m.group(5)), num(m.group(1)), num(m.group(2)),
                         num(m.group(3))),
                 m.start());
    }
    dated(formE, 2, 1);
    return result;
}

// Picks the earlier of two date forms by position. In "March 15, 2025, then 2025-03-20" the named
// date starts at 0 and the other at 21, so March 15 is the answer.
std::int64_t dateOf(std::string_view text) {
    static const NewsPattern iso("\\b(20\\d{2})-(\\d{1,2})-(\\d{1,2})\\b");
    static const NewsPattern named(VD_M "\\s+(\\d{1,2}),?\\s+(20\\d{2})", Caseless::Yes);
    std::int64_t result = 0;
    std::size_t at = none;
    NewsMatch m;
    if (iso.search(text, m)) {
        result = civilMs(num(m.group(1)), num(m.group(2)), num(m.group(3)), 0, 0, 0);
        at = m.start();
    }
    if (named.search(text, m) && m.start() < at) {
        const int month = monthIndex(m.group(1));
        if (month != 0) result = civilMs(num(m.group(3)), month, num(m.group(2)), 0, 0, 0);
    }
    return result;
}

// Offers each match to delistToken, which fills out. The patterns run one after another over the
// whole text, so symbols are offered pattern by pattern rather than in reading order.
void symbolsOf(std::string_view text, DelistTokens& out) {
    static const NewsPattern inParens("\\(([A-Z0-9]{1,15})\\)");
    // The base needs at least two characters before the quote, so "BTCUSDT" yields "BTC" while
    // "XUSDT" does not match here.
    static const NewsPattern oneWord("\\b([A-Z0-9]{2,15})(USDT|USDC)\\b");
    static const NewsPattern slashed("\\b([A-Z0-9]{1,15})/(USDT|USDC|USD|EUR|BTC)\\b");
    static const NewsPattern underscored("\\b([A-Z0-9]{1,15})_(USDT|USDC|USD|BTC|ETH)\\b");
    // Each symbol of the list ends at a word boundary: "Delist Multiple
    // Tokens" names no coin "M".
    static const NewsPattern listed(
        "(?:[Dd]elist|delisted:|[Rr]emove)\\s+((?:[A-Z0-9]{1,15}\\b(?:\\s*\\([^)]*\\))?\\s*(?:,|and|&)\\s*)*"
        "[A-Z0-9]{1,15}\\b)");
    static const NewsPattern word("[A-Z0-9]{1,15}");
    for (const NewsPattern* p : {&inParens, &oneWord, &slashed, &underscored})
        p->each(text, [&](const NewsMatch& m) { delistToken(m.group(1), out); });
    NewsMatch m;
    if (listed.search(text, m))
        word.each(m.group(1), [&](const NewsMatch& w) { delistToken(w.group(0), out); });
}

}  // namespace

// U+00A0 is the two bytes C2 A0 in UTF-8. Each one shrinks to a single byte, so positions in the
// result need not fit the original text.
std::string nbspAsBlank(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
            out += ' ';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Works in two passes, tags before entities, so that a "<" decoded from "&lt;" is kept as text and
// not taken for the start of a tag.
std::string htmlToText(std::string_view html) {
    std::string tags;
    tags.reserve(html.size() / 4);
    bool inTag = false, inScript = false;
    // compare shortens the range at the end of the string, so a tag cut off there simply compares
    // unequal.
    const auto startsAt = [&](std::size_t i, std::string_view w) { return html.compare(i, w.size(), w) == 0; };
    for (std::size_t i = 0; i < html.size(); ++i) {
        const char c = html[i];
        if (c == '<') {
            inTag = true;
            // The flag outlives the tag itself: a "<" or ">" within the script switches inTag, but
            // the content stays suppressed until the closing tag.
            if (startsAt(i, "<script") || startsAt(i, "<style")) inScript = true;
            else if (startsAt(i, "</script") || startsAt(i, "</style")) inScript = false;
        } else if (c == '>') {
            // The blank keeps neighbours apart: "ABC</td><td>DEF" must not read as one symbol
            // "ABCDEF".
            tags += ' ';
            inTag = false;
        } else if (!inTag && !inScript) {
            tags += c;
        }
    }
    std::string out;
    out.reserve(tags.size());
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const char c = tags[i];
        if (c == '&') {
            const std::size_t semi = tags.find(';', i + 1);
            // An entity may span at most 8 bytes including "&" and ";". Beyond that the "&" is
            // ordinary text and falls through to the copy below.
            if (semi != std::string::npos && semi - i <= 7) {
                const std::string_view e(tags.data() + i, semi - i + 1);
                if (e == "&amp;") out += '&';
                else if (e == "&quot;") out += '"';
                else if (e == "&#39;") out += '\'';
                else if (e == "&lt;") out += '<';
                else if (e == "&gt;") out += '>';
                else out += ' ';   // &nbsp; and every entity not listed
                // Continuing after the semicolon means decoded text is not decoded again:
                // "&amp;lt;" ends as "&lt;".
                i = semi;
                continue;
            }
        }
        // Leading white space vanishes and a run becomes one blank, though one blank may remain at
        // the end.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            if (!out.empty() && out.back() != ' ') out += ' ';
            continue;
        }
        out += c;
    }
    return out;
}

// Counts days in years that begin in March, which puts the leap day last. For 2025-03-15: era 5,
// yoe 25, doy 14, so 730485 + 9125 + 6 - 0 + 14 - 719468 = 20162 days after 1970-01-01.
std::int64_t civilMs(std::int64_t y, std::int64_t mo, std::int64_t d, std::int64_t h, std::int64_t mi,
                     std::int64_t s) {
    const bool early = mo == 1 || mo == 2;
    const std::int64_t yy = early ? y - 1 : y;
    // Division truncates toward zero, so negative years are shifted first: -1 gives era -1 and yoe
    // 399, keeping yoe within 0 to 399.
    const std::int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
    const std::int64_t yoe = yy - era * 400;
    const std::int64_t doy = (153 * (early ? mo + 9 : mo - 3) + 2) / 5 + d - 1;
    const std::int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    return ((days * 24 + h) * 60 + mi) * 60000 + s * 1000;
}

int monthIndex(std::string_view name) {
    static const char* const names[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    if (name.size() < 3) return 0;
    char low[3];
    for (int i = 0; i < 3; ++i) {
        const char c = name[static_cast<std::size_t>(i)];
        low[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    for (int i = 0; i < 12; ++i)
        if (std::string_view(low, 3) == names[i]) return i + 1;
    return 0;
}

std::int64_t parseNewsTime(std::string_view text) { return timeOf(nbspAsBlank(text)); }

std::int64_t parseNewsDate(std::string_view text) { return dateOf(nbspAsBlank(text)); }

std::vector<std::string> parseDelistSymbols(std::string_view text) {
    DelistTokens out;
    symbolsOf(nbspAsBlank(text), out);
    // A member is not moved implicitly on return; without std::move the list would be copied.
    return std::move(out.list);
}

std::vector<NewsItem> parseDelistNotice(const NewsItem& base, std::string_view html) {
    static const NewsPattern pairTime("\\b([A-Z0-9]{1,15})/(?:USDT|USDC|USD|EUR|BTC|ETH)\\s+((?:" VD_MONTHS
                                      ")\\.?\\s+\\d{1,2},?\\s+\\d{4},?\\s*\\d{1,2}:\\d{2}[^A-Z]{0,24}UTC)");
    std::string text = nbspAsBlank(htmlToText(html));
    std::size_t from = std::string::npos;
    // Drops the introduction, so that pairs and times mentioned before the first "delist" are not
    // read as delistings. find returns npos, the largest value, for an absent spelling, so min
    // ignores it.
    for (const char* w : {"delist", "Delist", "DELIST"}) from = std::min(from, text.find(w));
    if (from != std::string::npos) text.erase(0, from);

    // The ordered map groups coins by time and makes the items come out from the earliest
    // delisting to the latest.
    std::map<std::int64_t, std::vector<std::string>> byTime;
    pairTime.each(text, [&](const NewsMatch& m) {
        const std::int64_t t = timeOf(m.group(2));
        if (t == 0) return;
        std::vector<std::string>& coins = byTime[t];
        const std::string coin(m.group(1));
        // ABC/USDT and ABC/USDC at the same time name the coin once.
        if (std::find(coins.begin(), coins.end(), coin) == coins.end()) coins.push_back(coin);
    });
    std::vector<NewsItem> out;
    if (byTime.empty()) {
        // The 3000 bytes count from the first "delist" where there is one. The view points into
        // text, which must not change from here on.
        const std::string_view head = std::string_view(text).substr(0, 3000);
        NewsItem n = base;
        if (n.coins.empty()) {
            DelistTokens found;
            symbolsOf(head, found);
            n.coins = std::move(found.list);
        }
        const std::int64_t t = timeOf(head);
        if (t != 0) {
            n.eventMs = t;
            // An exact time replaces the base's day; the news window marks an item that carries
            // both as approximate.
            n.eventDayMs = 0;
        } else if (n.eventDayMs == 0) {
            n.eventDayMs = dateOf(head);
        }
        out.push_back(std::move(n));
        return out;
    }
    for (auto& [t, coins] : byTime) {
        NewsItem n = base;
        // The time in the id keeps the split items apart and gives the same id when the same page
        // is read again.
        n.id = base.id + "#" + std::to_string(t);
        n.eventMs = t;
        n.eventDayMs = 0;
        n.coins = std::move(coins);
        out.push_back(std::move(n));
    }
    return out;
}

bool krakenMonthOver(const NewsItem& n, std::int64_t nowMs) {
    static const NewsPattern monthYear("([A-Za-z]+) (20[0-9][0-9])\\s*$");
    if (n.id.rfind("kr:", 0) != 0) return false;
    NewsMatch m;
    if (!monthYear.search(n.title, m)) return false;
    const int month = monthIndex(m.group(1));
    if (month == 0) return false;
    const std::int64_t year = num(m.group(2));
    // Compares with the first moment of the following month: December 2024 becomes month 1 of
    // 2025. Exactly at that midnight the month does not yet count as over.
    return civilMs(month == 12 ? year + 1 : year, month % 12 + 1, 1, 0, 0, 0) < nowMs;
}

bool newsSkip(std::int64_t nowMs, const NewsItem& n) {
    // One recent field is enough to keep the item, and unset fields are 0 and lose the comparison.
    // An item with none of the three set counts as stale.
    if (std::max({n.eventMs, n.eventDayMs, n.publishMs}) < nowMs - newsStaleMs) return true;
    if (n.eventMs > nowMs + newsAheadMs) return true;
    // "argin" matches both "Margin" and "margin". Items of other kinds with such a title stay.
    if (n.kind == newsDelisting && (contains(n.title, "argin") || contains(n.title, "loan"))) return true;
    return krakenMonthOver(n, nowMs);
}
