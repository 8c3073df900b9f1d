/*
 * Holds the announcements in memory and carries them to and from text files. A batch enters
 * through newsMerge, which updates or adds items, drops stale ones and lets newsTimeSync fill in
 * missing event times; newsLoad ends in the same sync. Code under the store's mutex works on the
 * list and map and leaves finished bytes behind, which are queued for writing after the mutex is
 * released. newsFetch claims the running flag before it starts a thread, so passes do not overlap.
 */
#include "features/news/news_store.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/file_writer.h"
#include "core/mono_clock.h"
#include "core/thread_guard.h"
#include "features/news/news_pass.h"
#include "features/news/news_text.h"

namespace {

// A field of a line: TAB and line breaks become blanks on the written copy.
void putField(std::string& out, std::string_view s) {
    // These three characters separate fields and lines, so one left inside a title would shift the
    // fields after it. CR LF turns into two blanks, and reading does not restore it.
    for (const char c : s) out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
}

template <class T>
T numberOf(std::string_view s) {
    // Reads the leading digits and ignores what follows, so "9e9" gives 9. Empty text, a word or a
    // number too large for T gives 0.
    T v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() ? v : 0;
}

// Empty parts are kept, so field positions hold: "a,,b" gives three parts, and a text ending in
// the separator gives an empty last one. The parts are views and are valid only as long as the
// text behind s.
std::vector<std::string_view> splitAt(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = s.find(sep, from);
        out.push_back(s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) return out;
        from = at + 1;
    }
}

bool isDelisting(const NewsItem& n) { return n.kind == newsDelisting; }

bool marginOrLoan(const NewsItem& n) {
    // "argin" matches both "Margin" and "margin".
    return isDelisting(n) &&
           (n.title.find("argin") != std::string::npos || n.title.find("loan") != std::string::npos);
}

// A day-only item can also carry an eventMs, worked out by newsTimeSync. A nonzero eventDayMs
// tells such a derived time from an announced one.
bool exact(const NewsItem& n) { return n.eventMs != 0 && n.eventDayMs == 0; }

void readTimeFile(NewsStore& s, std::string_view text) {
    // Set before parsing, so an empty or broken file also counts as read and newsTimeSync does not
    // load it again.
    s.timeRead = true;
    // Blank-separated pairs of a word and a number, up to the first that fails.
    std::size_t at = 0;
    const auto word = [&](std::string_view& w) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
        const std::size_t from = at;
        while (at < text.size() && text[at] != ' ' && text[at] != '\t' && text[at] != '\r' && text[at] != '\n') ++at;
        w = text.substr(from, at - from);
        return !w.empty();
    };
    std::string_view key, value;
    while (word(key) && word(value)) {
        std::int64_t ms = 0;
        const auto r = std::from_chars(value.data(), value.data() + value.size(), ms);
        // The whole word has to be a number: "12x" ends the reading just as "x" does, and pairs
        // after it are not taken.
        if (r.ec != std::errc() || r.ptr != value.data() + value.size()) break;
        s.timeOfDay[std::string(key)] = ms;
    }
}

std::string timeFileBytes(const NewsStore& s) {
    std::string out;
    for (const auto& [key, ms] : s.timeOfDay) out += key + " " + std::to_string(ms) + "\r\n";
    return out;
}

}  // namespace

std::shared_ptr<NewsStore> newsStorePtr() {
    static const std::shared_ptr<NewsStore> store = std::make_shared<NewsStore>();
    return store;
}

NewsStore& newsStore() { return *newsStorePtr(); }

std::wstring newsPath() { return dataDir() + L"\\news.txt"; }
std::wstring newsTimePath() { return dataDir() + L"\\news_time.txt"; }
std::wstring newsStPath() { return dataDir() + L"\\news_st.txt"; }

bool newsCoinFits(std::string_view coin) {
    return !coin.empty() && coin != "-" && coin.find_first_of("\t\r\n,") == std::string_view::npos;
}

std::string newsLine(const NewsItem& n, bool notified) {
    std::string out;
    putField(out, n.id);
    out += '\t' + std::to_string(n.market) + '\t' + std::to_string(n.kind) + '\t' + std::to_string(n.eventMs) +
           '\t' + std::to_string(n.publishMs) + '\t';
    // The dash stands for an empty list and is turned back by readNewsLine. A coin named "-" would
    // be lost that way, which is why newsCoinFits refuses it.
    if (n.coins.empty()) out += '-';
    for (std::size_t i = 0; i < n.coins.size(); ++i) {
        if (i) out += ',';
        putField(out, n.coins[i]);
    }
    out += '\t';
    putField(out, n.title);
    out += '\t';
    putField(out, n.url);
    out += notified ? "\t1\t" : "\t0\t";
    if (n.exchName.empty()) out += '-';
    else putField(out, n.exchName);
    out += '\t' + std::to_string(n.eventDayMs) + "\r\n";
    return out;
}

bool readNewsLine(std::string_view line, NewsItem& n, bool& notified) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string_view> f = splitAt(line, '\t');
    // Checked before n is reset, so on false neither output has been touched. The eleventh field,
    // the day, may be absent and then keeps its default.
    if (f.size() < 10) return false;
    n = NewsItem{};
    n.id = f[0];
    n.market = numberOf<Exch>(f[1]);
    n.kind = numberOf<std::int32_t>(f[2]);
    n.eventMs = numberOf<std::int64_t>(f[3]);
    n.publishMs = numberOf<std::int64_t>(f[4]);
    if (f[5] != "-")
        for (std::string_view c : splitAt(f[5], ','))
            if (!c.empty()) n.coins.emplace_back(c);
    n.title = f[6];
    n.url = f[7];
    notified = f[8] == "1";
    if (f[9] != "-") n.exchName = f[9];
    if (f.size() >= 11) n.eventDayMs = numberOf<std::int64_t>(f[10]);
    return true;
}

void newsLoad() {
    NewsStore& s = newsStore();
    // The files are read before the mutex is taken; the merge that follows
    // under it works on memory only.
    const FileHead time = loadStateFile(newsTimePath());
    const FileHead news = loadStateFile(newsPath());
    std::size_t skipped = 0;
    {
        std::lock_guard lock(s.mu);
        s.list.clear();
        s.timeOfDay.clear();
        // The file's times go in first; the sync below then overrides them with those of the exact
        // delistings in the list.
        readTimeFile(s, time.text);
        for (std::string_view line : splitAt(news.text, '\n')) {
            if (line.empty() || line == "\r") continue;
            NewsItem n;
            bool notified = false;
            if (!readNewsLine(line, n, notified)) {
                ++skipped;
                continue;
            }
            // Ids are added to the set, which is not cleared with the list, so a notice given
            // earlier in this run is not repeated after a reload.
            if (notified) s.notified.insert(n.id);
            s.list.push_back(std::move(n));
        }
        newsTimeSync(s);
    }
    newsTimeWrite();
    if (skipped > 0) {
        DayLog::write("Новости: в news.txt пропущено строк: " + std::to_string(skipped), false);
        // The next save writes just the lines that were understood, so the old file has to be
        // preserved before it is replaced.
        keepAsideBeforeWrite(newsPath(), "строки пропущены");
    }
}

void newsSave() {
    NewsStore& s = newsStore();
    std::string bytes;
    {
        std::lock_guard lock(s.mu);
        // The flag is stored with the item's line, so the id of an item that has left the list is
        // not carried into the next run.
        for (const NewsItem& n : s.list) bytes += newsLine(n, s.notified.count(n.id) != 0);
    }
    queueFileWrite(newsPath(), std::move(bytes));
}

void newsMerge(std::vector<NewsItem> batch, std::int64_t nowMs) {
    NewsStore& s = newsStore();
    {
        std::lock_guard lock(s.mu);
        for (NewsItem& p : batch) {
            if (p.eventMs > nowMs + newsAheadMs || marginOrLoan(p)) continue;
            // Nothing of the files' separators reaches the list.
            p.coins.erase(std::remove_if(p.coins.begin(), p.coins.end(),
                                         [](const std::string& c) { return !newsCoinFits(c); }),
                          p.coins.end());
            if (s.list.empty()) {
                s.list.push_back(p);
                continue;
            }
            bool present = false;
            // An announcement may be listed in parts whose ids are its own plus "#" and a suffix.
            // If "by:c#1" is listed, an incoming "by:c" counts as present and is not added beside
            // it.
            const std::string split = p.id + "#";
            for (NewsItem& q : s.list) {
                if (q.id.size() > split.size() && q.id.compare(0, split.size(), split) == 0) present = true;
                if (q.id != p.id) continue;
                present = true;
                // An announced time replaces whatever the item had, and clearing the day stops
                // newsTimeSync from recomputing it. A mere day is taken only if the item has no
                // announced time yet.
                if (exact(p)) {
                    q.eventMs = p.eventMs;
                    q.eventDayMs = 0;
                } else if (p.eventDayMs != 0 && (q.eventMs == 0 || q.eventDayMs != 0)) {
                    q.eventDayMs = p.eventDayMs;
                }
                // Coins fill a gap but do not replace those already known; the title follows the
                // newest text.
                if (q.coins.empty()) q.coins = p.coins;
                q.title = p.title;
            }
            if (!present) s.list.push_back(std::move(p));
        }
        s.list.erase(std::remove_if(s.list.begin(), s.list.end(),
                                    [nowMs](const NewsItem& n) { return newsSkip(nowMs, n); }),
                     s.list.end());
        // Runs after the purge, so times are learned from the items that stay and day-only items
        // of this batch get theirs at once.
        newsTimeSync(s);
    }
    newsTimeWrite();
}

void newsTimeSync(NewsStore& s) {
    if (!s.timeRead) readTimeFile(s, loadStateFile(newsTimePath()).text);
    struct Kept {
        std::int64_t publishMs = 0;
        std::int64_t timeOfDay = 0;
    };
    std::map<std::string, Kept> kept;
    for (const NewsItem& n : s.list) {
        if (!isDelisting(n) || n.market < 0 || n.eventDayMs != 0 || n.eventMs == 0) continue;
        const std::string key = exchPrefix(n.market);
        if (key.empty()) continue;
        auto [it, fresh] = kept.try_emplace(key);
        // The exact delisting published last decides for its exchange, and on equal publication
        // times the later one in the list. An event at 08:00:00.001 UTC is kept as 28800001 ms;
        // adding a day before the second remainder keeps negative times in range.
        if (fresh || n.publishMs >= it->second.publishMs)
            it->second = {n.publishMs, ((n.eventMs % newsDayMs) + newsDayMs) % newsDayMs};
    }
    bool changed = false;
    for (const auto& [key, k] : kept) {
        const auto at = s.timeOfDay.find(key);
        const std::int64_t now = at == s.timeOfDay.end() ? 0 : at->second;
        if (now == k.timeOfDay) continue;
        s.timeOfDay[key] = k.timeOfDay;
        changed = true;
    }
    // The bytes hold the whole map, so a second change before newsTimeWrite may simply replace
    // them.
    if (changed) s.timeBytes = timeFileBytes(s);
    for (NewsItem& n : s.list) {
        if (n.eventDayMs == 0) continue;
        const auto at = s.timeOfDay.find(exchPrefix(n.market));
        // Recomputed on each sync, so day-only items move when a newer time of day is learned, and
        // stay at 0 while none is known.
        n.eventMs = at == s.timeOfDay.end() ? 0 : at->second + n.eventDayMs;
    }
}

void newsTimeWrite() {
    NewsStore& s = newsStore();
    std::string bytes;
    {
        std::lock_guard lock(s.mu);
        // Taking the bytes out under the mutex means that one change is queued once, even if two
        // threads arrive here.
        bytes = std::move(s.timeBytes);
        s.timeBytes.clear();
    }
    if (!bytes.empty()) queueFileWrite(newsTimePath(), std::move(bytes));
}

bool newsFetch(bool force) {
    const std::shared_ptr<NewsStore> s = newsStorePtr();
    // The exchange tests and claims the flag in one step, so of two callers just one goes on. On
    // success the flag stays set when this function returns.
    if (s->running.exchange(true)) return false;
    const std::int64_t now = std::max<std::int64_t>(uptimeMs(), 1);
    // Recorded before the thread starts, so a failed start waits out the usual interval instead of
    // being retried on each tick.
    s->lastPassMs = now;
    const bool full = force || s->lastFullPassMs == 0 || now - s->lastFullPassMs > newsFullPassEveryMs;
    if (full) s->lastFullPassMs = now;
    try {
        startDetached([s, full, force] { runGuarded("новости", [&] { newsPass(s, full, force); }); });
    } catch (const std::system_error& e) {
        // No thread will clear the flag in this case, and leaving it set would block later passes.
        s->running = false;
        DayLog::write(std::string("Новости: поток не запущен: ") + e.what(), true);
        return false;
    }
    return true;
}

void newsRefreshClick() { newsFetch(true); }
