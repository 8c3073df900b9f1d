/*
 * Keeps a day-by-day book of account capital and turns it into daily profit, net of deposits and
 * withdrawals. Capital readings enter through update(), which fills the day's opening and last
 * values and a capital history; the query methods then derive day, account, month and streak
 * results on demand. Each change ends in save(), which queues the whole book as tab-separated text
 * that parse() reads back. Methods hold the book's mutex while calling others that lock it again,
 * so that mutex must stay recursive. The remaining functions export the book as CSV, take user
 * input from the finance view and store the goal.
 */
#include "features/fin/pnl_days.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>

#include "core/data_folder.h"
#include "core/dates.h"
#include "core/day_log.h"
#include "core/file_writer.h"
#include "features/fin/fin_text.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/texts.h"
#include "features/fin/fin_read.h"
#include "features/fin/fin_view.h"
#include "ui/shared_geometry.h"

// Null until pnlDaysLoad() has filled the book, so users of it check the pointer first.
std::atomic<PnlDays*> pnlDays{nullptr};
double finGoal = 0;

namespace {

constexpr std::int64_t dayMs = 86400000;
constexpr std::int64_t hourMs = 3600000;
constexpr std::int64_t pointGapMs = 59999;          // a later read overwrites the last point
constexpr std::int64_t thinAfterMs = 14 * dayMs;    // then one point an hour
constexpr std::int64_t dropAfterMs = 800 * dayMs;   // then no history at all
// One point for each hour of a day: a day already thinned has no more than this and is left alone
// on later updates.
constexpr std::size_t thinAbovePoints = 24;
constexpr int openLookBack = 7;                     // day records an opening looks back

// The file writes an empty text as "-", since a bare gap between tabs is hard to see; this turns
// it back. A text that really is "-" therefore comes back empty.
std::string fieldText(std::string_view f) { return f == "-" ? std::string() : std::string(f); }

// The leading number of a field; 0 when it has none.
std::int64_t readInt(std::string_view s) {
    std::int64_t v = 0;
    return readNumber(s, v, false) ? v : 0;
}
double readNum(std::string_view s) {
    double v = 0;
    return readNumber(s, v, false) ? v : 0;
}

// Empty fields are kept, and even an empty line gives one field, so reading f[0] is valid. The
// views point into the line, which must outlive them.
std::vector<std::string_view> splitTabs(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (true) {
        const std::size_t tab = line.find('\t', at);
        if (tab == std::string_view::npos) {
            out.push_back(line.substr(at));
            return out;
        }
        out.push_back(line.substr(at, tab - at));
        at = tab + 1;
    }
}

// Seeded once per process from the random device; used under a book's mutex
// and its own, as two books may exist in a test.
std::mt19937_64& idGenerator() {
    static std::mt19937_64 gen{std::random_device{}()};
    return gen;
}
std::mutex idMu;

// Keeps the latest point of each clock hour. Only neighbours are compared, so the points must be
// in time order: readings at 10:05, 10:40 and 11:02 leave 10:40 and 11:02.
void thinToHours(std::vector<CapPoint>& points) {
    std::vector<CapPoint> kept;
    kept.reserve(points.size());
    for (const CapPoint& p : points) {
        if (!kept.empty() && kept.back().time / hourMs == p.time / hourMs)
            kept.back() = p;
        else
            kept.push_back(p);
    }
    points.swap(kept);
}

// One number as printf writes it, of any length (a huge value prints
// hundreds of digits with "%f").
std::string printed(const char* format, double v) {
    // Short numbers fit the stack buffer. Otherwise snprintf has returned the full length, and a
    // second pass prints into a string of that size plus one for the terminator, which is then cut
    // off.
    char b[64];
    const int n = std::snprintf(b, sizeof b, format, v);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof b) return std::string(b, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), format, v);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

std::wstring financePath() { return dataDir() + L"\\finance.txt"; }

}  // namespace

PnlDays::PnlDays(std::string pathUtf8) : path(std::move(pathUtf8)) {}

std::string dayKey(std::int64_t ms) {
    // Civil date of a day count (days since 1970), eras of 400 years.
    const std::int64_t z = (ms >= 0 ? ms / dayMs : (ms - dayMs + 1) / dayMs) + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March here: ms = 0 gives day 306 of the shifted year, mp = 10, so January
    // 1. January and February belong to the next civil year, hence the 1 added to y, giving
    // 1970-01-01.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    char b[40];
    std::snprintf(b, sizeof b, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                  static_cast<long long>(d));
    return b;
}

int monthDays(int year, int month) {
    static constexpr int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Zero days for a month out of range makes the loop in monthStats() do nothing.
    if (month < 1 || month > 12) return 0;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : lengths[month - 1];
}

void PnlDays::update(const CapitalMap& capitals, std::int64_t t) {
    std::lock_guard lock(mu);
    CapitalMap kept;
    // Negative, infinite and NaN capitals are left out. If nothing remains, the update stops
    // before days[d] could create an empty day record.
    for (const auto& [name, c] : capitals)
        if (std::isfinite(c) && c >= 0) kept.emplace(name, c);
    if (kept.empty()) return;
    const std::string d = dayKey(t);
    PnlDay& day = days[d];
    for (const auto& [name, c] : kept) {
        // The opening is set once per account and day. It is taken from the account's last capital
        // in earlier day records, so a change between days counts toward the new day: last 100
        // yesterday and a first reading of 103 today gives an opening of 100 and a profit of 3.
        if (!day.open.count(name)) {
            double open = c;
            int looked = 0;
            // Counts records, not calendar days, so gaps in the dates use up none of the limit. An
            // account not found within it opens at its current capital, which starts it at zero
            // profit.
            for (auto it = days.find(d); it != days.begin() && looked < openLookBack; ++looked) {
                --it;
                const auto last = it->second.last.find(name);
                if (last != it->second.last.end()) {
                    open = last->second;
                    break;
                }
            }
            day.open[name] = open;
        }
        day.last[name] = c;
    }
    day.readMs = t;

    double sum = 0;
    // Sums day.last rather than this reading alone, so an account absent from the reading still
    // counts with its last known capital and the history shows no false drop.
    for (const auto& [name, c] : day.last) sum += c;
    std::vector<CapPoint>& points = history[d];
    if (points.empty() || t - points.back().time > pointGapMs)
        points.push_back({t, sum});
    else
        points.back().capital = sum;

    const std::int64_t m = dateMs(d);
    // Both limits count back from the day being updated. Keys of the form YYYY-MM-DD sort as text
    // in date order, so comparing strings compares dates. Only the history is trimmed; day records
    // and operations stay.
    const std::string k14 = dayKey(m - thinAfterMs), k800 = dayKey(m - dropAfterMs);
    for (auto it = history.begin(); it != history.end();) {
        if (it->first < k800) {
            it = history.erase(it);
            continue;
        }
        if (it->first < k14 && it->second.size() > thinAbovePoints) thinToHours(it->second);
        ++it;
    }
    save();
}

// Profit is last minus opening over the accounts that have both, with money moved in or out
// cancelled: opening 1000, last 1250 and a deposit of 200 give 50. Transfers need no correction,
// as they cancel between the two accounts. Without any last capital it returns false and leaves
// out unchanged.
bool PnlDays::computedPnl(const std::string& d, double& out) {
    std::lock_guard lock(mu);
    const auto it = days.find(d);
    if (it == days.end() || it->second.last.empty()) return false;
    double sum = 0;
    for (const auto& [name, last] : it->second.last) {
        const auto open = it->second.open.find(name);
        if (open != it->second.open.end()) sum += last - open->second;
    }
    for (const PnlOp& op : dayOps(d)) {
        if (op.kind == opDeposit) sum -= op.usd;
        else if (op.kind == opWithdrawal) sum += op.usd;
    }
    out = sum;
    return true;
}

bool PnlDays::dayPnl(const std::string& d, double& out) {
    std::lock_guard lock(mu);
    const auto it = days.find(d);
    if (it == days.end()) return false;
    double computed = 0;
    // With a computed result the manual value is a correction added to it; without one it is the
    // day's whole result. A record with neither yields false, which callers treat as a day without
    // data.
    if (computedPnl(d, computed)) {
        out = computed + (it->second.manual ? it->second.manualValue : 0);
        return true;
    }
    if (it->second.manual) {
        out = it->second.manualValue;
        return true;
    }
    return false;
}

// Splits the computed result by account, without the manual correction. Unlike in computedPnl(),
// transfers matter here: the sender gets the amount back and the receiver loses it, so moving
// money is no profit for either.
std::map<std::string, double> PnlDays::accountPnl(const std::string& d) {
    std::lock_guard lock(mu);
    std::map<std::string, double> out;
    const auto it = days.find(d);
    if (it == days.end()) return out;
    for (const auto& [name, last] : it->second.last) {
        const auto open = it->second.open.find(name);
        out[name] = open == it->second.open.end() ? 0 : last - open->second;
    }
    const auto add = [&out](const std::string& name, double v) {
        // Accounts without a last capital that day are skipped rather than added to the result.
        if (const auto a = out.find(name); a != out.end()) a->second += v;
    };
    for (const PnlOp& op : dayOps(d)) {
        if (op.kind == opDeposit) {
            add(op.to, -op.usd);
        } else if (op.kind == opWithdrawal) {
            add(op.from, op.usd);
        } else if (op.kind == opTransfer) {
            add(op.from, op.usd);
            add(op.to, -op.usd);
        }
    }
    return out;
}

void PnlDays::setManual(const std::string& d, bool on, double v) {
    std::lock_guard lock(mu);
    PnlDay& day = days[d];
    double computed = 0;
    const bool has = computedPnl(d, computed);
    day.manual = on ? 1 : 0;
    // Stores the difference to the computed result, so the day shows v now and still follows later
    // readings: computed 40 and v = 55 store 15, and if computed grows to 60 the day shows 75.
    // computedPnl() ignores the old correction, so entering a value again replaces it instead of
    // adding up.
    day.manualValue = !on ? 0 : has ? v - computed : v;
    save();
}

void PnlDays::clearManual(const std::string& d) {
    std::lock_guard lock(mu);
    PnlDay& day = days[d];
    day.manual = 0;
    day.manualValue = 0;
    save();
}

std::string PnlDays::addOperation(std::int32_t kind, const std::string& from, const std::string& to, double amount,
                                  const std::string& currency, double usd, std::int64_t t) {
    std::lock_guard lock(mu);
    std::uint64_t n = 0;
    {
        // Taken while the book's mutex is held; keep that order, book first and generator second,
        // wherever both are needed.
        std::lock_guard idLock(idMu);
        n = idGenerator()();
    }
    char id[24];
    std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(n));
    // The day is fixed here from t, and dayOps() matches on it rather than on the time. The field
    // order is the same one parse() uses for "M" lines.
    ops.push_back({id, dayKey(t), t, kind, from, to, amount, currency, usd});
    save();
    return id;
}

void PnlDays::removeOperation(const std::string& id) {
    std::lock_guard lock(mu);
    ops.erase(std::remove_if(ops.begin(), ops.end(), [&](const PnlOp& o) { return o.id == id; }), ops.end());
    save();
}

// Returns copies, newest first; an empty d selects the operations of all days.
std::vector<PnlOp> PnlDays::dayOps(const std::string& d) {
    std::lock_guard lock(mu);
    std::vector<PnlOp> out;
    for (const PnlOp& o : ops)
        if (d.empty() || o.day == d) out.push_back(o);
    std::sort(out.begin(), out.end(), [](const PnlOp& a, const PnlOp& b) { return a.time > b.time; });
    return out;
}

MonthStats PnlDays::monthStats(int y, int mo) {
    std::lock_guard lock(mu);
    MonthStats s;
    const int n = monthDays(y, mo);
    for (int day = 1; day <= n; ++day) {
        char key[24];
        std::snprintf(key, sizeof key, "%04d-%02d-%02d", y, mo, day);
        double pnl = 0;
        // Days without a result are left out of the average as well: +10 and -4 in a month give a
        // total of 6, two days and an average of 3.
        if (!dayPnl(key, pnl)) continue;
        s.total += pnl;
        if (pnl > 0) ++s.plusDays;
        // The first counted day sets both best and worst, so a month of losses gets a negative
        // best instead of the initial value.
        if (s.days == 0 || pnl > s.bestPnl) {
            s.best = key;
            s.bestPnl = pnl;
        }
        if (s.days == 0 || pnl < s.worstPnl) {
            s.worst = key;
            s.worstPnl = pnl;
        }
        ++s.days;
    }
    s.average = s.days ? s.total / s.days : 0;
    return s;
}

int PnlDays::plusStreak(const std::string& d) {
    std::lock_guard lock(mu);
    double pnl = 0;
    std::string day = d;
    // A day without a result yet does not break the streak; counting then starts one day earlier.
    // Stepping half a day back from the start of a date lands inside the previous day, across
    // month and year ends too.
    if (!dayPnl(day, pnl)) day = dayKey(dateMs(day) - dayMs / 2);
    int count = 0;
    // The streak ends at the first day that has no result or whose profit is zero or less.
    while (dayPnl(day, pnl) && pnl > 0) {
        ++count;
        day = dayKey(dateMs(day) - dayMs / 2);
    }
    return count;
}

std::string PnlDays::text() {
    std::lock_guard lock(mu);
    // About the length of each kind of line, so the text grows only once.
    std::size_t lines = 0, points = 0;
    for (const auto& [d, day] : days) lines += 1 + day.open.size() + day.last.size();
    for (const auto& [d, list] : history) points += list.size();
    std::string out;
    out.reserve(lines * 64 + ops.size() * 128 + points * 40);
    for (const auto& [d, day] : days) {
        appendLine(out, '\t', "D", d, day.readMs, day.manual != 0, day.manualValue);
        for (const auto& [name, v] : day.open) appendLine(out, '\t', "O", d, Dashed{name}, v);
        for (const auto& [name, v] : day.last) appendLine(out, '\t', "L", d, Dashed{name}, v);
    }
    for (const PnlOp& o : ops)
        appendLine(out, '\t', "M", o.id, o.day, o.time, o.kind, Dashed{o.from}, Dashed{o.to}, o.amount,
                   Dashed{o.currency}, o.usd);
    // Sorts the stored history itself, not a copy, because update() compares with the last point
    // and thinToHours() with neighbours. The sort is stable, so points of equal time keep their
    // order.
    for (auto& [d, points] : history) {
        if (!std::is_sorted(points.begin(), points.end(),
                            [](const CapPoint& a, const CapPoint& b) { return a.time < b.time; }))
            std::stable_sort(points.begin(), points.end(),
                             [](const CapPoint& a, const CapPoint& b) { return a.time < b.time; });
        for (const CapPoint& p : points) appendLine(out, '\t', "H", d, p.time, p.capital);
    }
    return out;
}

// Adds to what the book already holds: day values are overwritten, but operations and history
// points are appended, so parsing the same text twice would double them. Extra fields at the end
// of a line are ignored. The count returned covers lines with an unknown tag or too few fields; an
// unreadable number becomes 0 and is not counted.
int PnlDays::parse(std::string_view text) {
    std::lock_guard lock(mu);
    int unused = 0;
    forEachLine(text, [&](std::string_view line) {
        if (line.empty()) return;
        const std::vector<std::string_view> f = splitTabs(line);
        const std::string_view tag = f[0];
        if (tag == "D" && f.size() >= 5) {
            PnlDay& d = days[std::string(f[1])];
            d.readMs = readInt(f[2]);
            d.manual = f[3] == "1" ? 1 : 0;
            d.manualValue = readNum(f[4]);
        } else if ((tag == "O" || tag == "L") && f.size() >= 4) {
            // "O" and "L" lines create the day if needed, so they do not depend on its "D" line
            // coming first.
            PnlDay& d = days[std::string(f[1])];
            (tag == "O" ? d.open : d.last)[fieldText(f[2])] = readNum(f[3]);
        } else if (tag == "M" && f.size() >= 10) {
            ops.push_back({std::string(f[1]), std::string(f[2]), readInt(f[3]), static_cast<std::int32_t>(readInt(f[4])),
                           fieldText(f[5]), fieldText(f[6]), readNum(f[7]), fieldText(f[8]), readNum(f[9])});
        } else if (tag == "H" && f.size() >= 4) {
            history[std::string(f[1])].push_back({readInt(f[2]), readNum(f[3])});
        } else {
            ++unused;
        }
    });
    return unused;
}

void PnlDays::load() {
    const std::wstring file = toWide(path);
    const FileHead head = loadStateFile(file);
    if (!head.opened) return;
    const int unused = parse(head.text);
    // The next save would drop what this reader could not use: the file as
    // it lies is kept aside first.
    if (unused > 0) keepAsideBeforeWrite(file, "строки финреза не прочитаны");
}

void PnlDays::save() {
    // The text is made and queued under one lock, so writes enter the queue in the order of the
    // changes they hold.
    std::lock_guard lock(mu);
    queueFileWrite(toWide(path), text());
}

void pnlDaysLoad() {
    auto* book = new PnlDays(toUtf8(financePath()));   // lives to the end of the process
    book->load();
    // Published only after loading, so no other thread can get a half-filled book through the
    // pointer.
    pnlDays.store(book);
}

// One row per day record. The pnl column comes from dayPnl(), so it includes the manual correction
// and stays empty for a day without a result: opening 1000, last 1250, deposit 200 and correction
// 5 give 55.
std::string pnlCsv(PnlDays& book) {
    std::lock_guard lock(book.mu);
    std::string out = "date;capital_open;capital_last;pnl;deposits;withdrawals\n";
    for (const auto& [d, day] : book.days) {
        double open = 0, last = 0, deposits = 0, withdrawals = 0;
        for (const auto& [name, v] : day.open) open += v;
        for (const auto& [name, v] : day.last) last += v;
        for (const PnlOp& op : book.dayOps(d)) {
            if (op.kind == opDeposit) deposits += op.usd;
            else if (op.kind == opWithdrawal) withdrawals += op.usd;
        }
        double v = 0;
        const std::string pnl = book.dayPnl(d, v) ? printed("%f", v) : std::string();
        out += d;
        out += printed(";%.2f", open);
        out += printed(";%.2f;", last);
        out += pnl;
        out += printed(";%.2f", deposits);
        out += printed(";%.2f\n", withdrawals);
    }
    return out;
}

void finrezExport() {
    PnlDays* book = pnlDays.load();
    if (!book) return;
    std::string text;
    for (char c : pnlCsv(*book)) {
        // Turns each line end into CR LF for the file.
        if (c == '\n') text += '\r';
        text += c;
    }
    const std::wstring file = dataDir() + L"\\finrez.csv";
    if (!writeFileAtomic(file, text)) {
        appJournal.add("Финрез: finrez.csv не записан", true, false, {});
        return;
    }
    shellOpen(dataDir());
}

double leadingNumber(std::wstring_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t' || text[i] == L'\n' || text[i] == L'\r')) ++i;
    std::string ascii;
    for (; i < text.size() && ascii.size() < 64; ++i) {
        const wchar_t c = text[i];
        if ((c >= L'0' && c <= L'9') || c == L'.' || c == L'-' || c == L'+' || c == L'e' || c == L'E')
            ascii += static_cast<char>(c);
        else
            break;
    }
    std::string_view s = ascii;
    // std::from_chars accepts a minus but no leading plus, so the plus is removed first. It also
    // reads only as far as the number goes: "12-3" gives 12.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
        // As the C library: too small is 0, too large an infinity.
        const std::size_t e = s.find_first_of("eE");
        if (e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-') return 0;
        return !s.empty() && s[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    }
    return r.ec == std::errc() ? v : 0;
}

bool finManualEnter(const std::wstring& text) {
    PnlDays* book = pnlDays.load();
    if (!book || text.empty() || finView.selectedDay.empty()) return false;
    std::wstring t = text;
    // A decimal comma is accepted: "12,5" reads as 12.5. An overflowing number becomes infinite
    // and is refused below.
    std::replace(t.begin(), t.end(), L',', L'.');
    const double v = leadingNumber(t);
    if (!std::isfinite(v)) return false;
    book->setManual(finView.selectedDay, true, v);
    return true;
}

void finOpAdd() {
    FinView& v = finView;
    // The typed text counts as an amount only while the amount field is the one being edited;
    // otherwise it stays empty, reads as 0 and is refused below.
    std::wstring amount = v.editField == finAmountField ? v.editText : std::wstring();
    std::replace(amount.begin(), amount.end(), L',', L'.');
    const double x = leadingNumber(amount);
    const bool transfer = v.opKind == opTransfer;
    PnlDays* book = pnlDays.load();
    // Written as !(x > 0) so that NaN fails along with zero and negatives. The target market is
    // checked only for a transfer, the one kind that uses it.
    if (!book || !(x > 0) || !std::isfinite(x) || v.opFrom < 0 || v.opFrom >= marketCount ||
        (transfer && (v.opTo < 0 || v.opTo >= marketCount))) {
        appJournal.add("Финрез: выберите биржу и сумму", true, false, {});
        return;
    }
    const std::string first = marketNameU8(v.opFrom);
    const std::string second = transfer ? marketNameU8(v.opTo) : std::string();
    std::int64_t t = finWallMs();
    // A back-dated operation is placed at noon of its day, well away from both day borders, so
    // dayKey() files it under the chosen date.
    if (v.opDaysBack > 0) t = dateMs(dayKey(t - v.opDaysBack * dayMs)) + 12 * hourMs;
    std::string from, to;
    if (v.opKind == opDeposit) {
        to = first;
    } else if (v.opKind == opWithdrawal) {
        from = first;
    } else {
        from = first;
        to = second;
    }
    // The currency is USD, so the same number serves as amount and as dollar value. Editing stops
    // only after success; a refused entry leaves the field open.
    book->addOperation(v.opKind, from, to, x, "USD", x, t);
    finEditStop();
}

double parseFinGoal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != '\r' && text[j] != '\n') ++j;
    double v = 0;
    const auto r = std::from_chars(text.data() + i, text.data() + j, v);
    // The whole first word must be a number, so "12abc" gives 0 rather than 12. std::from_chars
    // also accepts "inf" and "nan", hence the finite check. Later words are ignored.
    if (r.ec != std::errc() || r.ptr != text.data() + j || !std::isfinite(v)) return 0;
    return v > 0 ? v : 0;
}

void finGoalLoad() { finGoal = parseFinGoal(loadStateFile(dataDir() + L"\\fingoal.txt").text); }

bool finGoalSave() {
    char buf[64];
    // Seventeen significant digits are enough for a double to be read back exactly.
    std::snprintf(buf, sizeof buf, "%.17g", finGoal);
    return writeFileAtomic(dataDir() + L"\\fingoal.txt", buf);
}
