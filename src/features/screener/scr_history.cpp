/*
 * Keeps the signals in scrHistory in the order they arrive and mirrors that list to a text file of
 * tab-separated lines. Adding and loading both trim the list by age and then queue the whole file
 * anew, so the file follows memory and not the other way round after the start. scrHistList makes
 * the view: it copies the entries that pass the period and the filter and sorts the copies,
 * leaving the stored order alone. That order matters, because trimming cuts from the front and
 * relies on the oldest being there.
 */
#include "features/screener/scr_history.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/data_folder.h"
#include "core/dates.h"
#include "core/day_log.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "core/markets.h"
#include "settings/text_lines.h"

std::vector<ScrHistEntry> scrHistory;
ScrHistView scrHistView;
ScrHistHooks scrHistHooks;

namespace {

// Further fields on a line are ignored by the parser, and so are lost at the next rewrite.
constexpr std::size_t minFields = 6;

// Twelve significant digits without trailing zeros: 64000.5 stays "64000.5", and a small price
// such as 0.000123456789012 keeps its digits, which a fixed number of decimals would cut.
std::string num12(double v) {
    char b[48];
    std::snprintf(b, sizeof b, "%.12g", v);
    return b;
}

// Empty fields count, so "a", two tabs and "b" make three fields, and an empty text makes one. The
// views point into the caller's text and must not outlive it.
std::vector<std::string_view> splitTabs(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = s.find('\t', from);
        out.push_back(s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) return out;
        from = at + 1;
    }
}

// strtod needs a terminating zero, which a view does not promise, hence the copy. Text that is no
// number gives 0.
double numOf(std::string_view s) { return std::strtod(std::string(s).c_str(), nullptr); }

void rewrite() {
    std::string text;
    for (const ScrHistEntry& e : scrHistory) text += scanHistLine(e);
    queueFileWrite(scanHistPath(), std::move(text));
}

// The display name of the market a key names; the whole key when its code
// is no market's.
std::wstring marketNameOf(const std::string& key) {
    Exch m = -1;
    if (parseMarket(std::string_view(key).substr(0, key.find(':')), m)) return marketTable[m].name;
    return toWide(key);
}

// -1, 0 or 1 of a column's values.
template <class T>
int order(const T& a, const T& b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

}  // namespace

std::string scanHistLine(const ScrHistEntry& e) {
    return std::to_string(e.timeMs) + "\t" + e.templateName + "\t" + e.key + "\t" + num12(e.changePct) + "\t" +
           num12(e.volumeUsd) + "\t" + num12(e.price) + "\n";
}

std::vector<ScrHistEntry> scanHistParse(std::string_view text, std::size_t* shortLines) {
    std::vector<ScrHistEntry> out;
    for (std::string_view line : textLines(text)) {
        const std::vector<std::string_view> f = splitTabs(line);
        if (f.size() < minFields) {
            // A blank line splits into one empty field and lands here too, but it is not counted
            // as damage.
            if (shortLines && !line.empty()) ++*shortLines;
            continue;
        }
        ScrHistEntry e;
        errno = 0;
        e.timeMs = std::strtoll(std::string(f[0]).c_str(), nullptr, 10);
        e.templateName = f[1];
        e.key = f[2];
        e.changePct = numOf(f[3]);
        e.volumeUsd = numOf(f[4]);
        e.price = numOf(f[5]);
        out.push_back(std::move(e));
    }
    return out;
}

void scrHistAdd(const ScrHistEntry& e) {
    scrHistory.push_back(e);
    // The new entry is already in the list and is 0 ms old by this measure, so the search finds at
    // least that one and the erase cannot empty the list. Age is measured against the new signal's
    // time, not the clock.
    const auto firstKept = std::find_if(scrHistory.begin(), scrHistory.end(),
                                        [&](const ScrHistEntry& x) { return e.timeMs - x.timeMs <= scrHistKeepMs; });
    scrHistory.erase(scrHistory.begin(), firstKept);
    rewrite();
    if (scrHistHooks.repaint) scrHistHooks.repaint();
}

void scanHistLoad() { scanHistLoad(nowMs()); }

void scanHistLoad(std::int64_t now) {
    const std::wstring path = scanHistPath();
    const FileHead f = loadStateFile(path);
    std::size_t shortLines = 0;
    scrHistory.clear();
    for (ScrHistEntry& e : scanHistParse(f.text, &shortLines))
        if (now - e.timeMs <= scrHistKeepMs - 1) scrHistory.push_back(std::move(e));
    if (shortLines > 0) {
        DayLog::write("scanhist.txt: строк без шести полей — " + std::to_string(shortLines) + ", пропущены", true);
        // Comes before the rewrite below, which writes only what was parsed and would otherwise
        // lose the short lines for good.
        keepAsideBeforeWrite(path, "строки пропущены");
    }
    // Compacted from scratch: older lines, short lines and a missing file
    // leave the kept entries alone (or an empty file).
    rewrite();
}

void scrHistClear() {
    scrHistory.clear();
    histTable.scroll = 0;
    queueFileWrite(scanHistPath(), std::string());
}

std::int64_t localDayStartMs(std::int64_t nowMs) {
    std::tm t{};
    // The fallback is midnight in UTC: 1700000000000 gives 1699920000000.
    if (!localFields(nowMs / 1000, t)) return nowMs - nowMs % 86400000;
    t.tm_hour = 0;
    t.tm_min = 0;
    t.tm_sec = 0;
    t.tm_isdst = -1;   // the library decides daylight saving
    const std::time_t sec = std::mktime(&t);
    return sec == static_cast<std::time_t>(-1) ? nowMs - nowMs % 86400000 : static_cast<std::int64_t>(sec) * 1000;
}

std::vector<ScrHistEntry> scrHistList(std::int64_t now) {
    const ScrHistView& v = scrHistView;
    // Today's list has no fixed length: five minutes after midnight it reaches back five minutes,
    // while the one-hour period then still shows the evening before.
    const std::int64_t from = v.period == 0 ? now - 3600000 : v.period == 1 ? localDayStartMs(now) : now - scrHistKeepMs;
    std::vector<ScrHistEntry> out;
    for (const ScrHistEntry& e : scrHistory)
        if (e.timeMs >= from && (v.templateFilter.empty() || e.templateName == v.templateFilter)) out.push_back(e);
    const int column = histTable.sortColumn;
    const bool descending = histTable.descending;
    auto compare = [column](const ScrHistEntry& a, const ScrHistEntry& b) {
        switch (column) {
        case 0: return order(a.templateName, b.templateName);
        case 1: return order(marketNameOf(a.key), marketNameOf(b.key));
        case 2: return order(a.changePct, b.changePct);
        // Time is also the order for a column number without a case of its own.
        default: return order(a.timeMs, b.timeMs);
        }
    };
    std::stable_sort(out.begin(), out.end(), [&](const ScrHistEntry& a, const ScrHistEntry& b) {
        // The direction is applied to the result of the comparison, and equal values fall through
        // to the tie rule. Reversing a finished ascending list would also turn the ties around.
        const int c = compare(a, b);
        if (c != 0) return descending ? c > 0 : c < 0;
        // Ties: the newer first, whichever way; equal times keep their order.
        return column != 3 && column >= 0 && column <= 2 && a.timeMs > b.timeMs;
    });
    return out;
}
