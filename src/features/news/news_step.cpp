/*
 * Drives the news store from the UI tick. newsTick first starts a fetch when one is due and
 * consumes the repaint flag. When the ST check is due, stMarks compares the catalogue's marks with
 * the remembered keys and merges the new ones as items; delistingMarks then goes the other way,
 * from listed delistings to marks. advanceNotices ends each tick. The store, catalogue and market
 * mutexes are taken one after another, not nested, so data is copied out of one scope before the
 * next begins.
 */
#include "features/news/news_step.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/data_folder.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "core/mono_clock.h"
#include "core/symbols.h"
#include "features/news/news_hooks.h"
#include "features/news/news_sources.h"
#include "features/news/news_store.h"
#include "features/news/news_text.h"
#include "marketdata/feed_starter.h"
#include "settings/settings_values.h"

namespace {

constexpr std::int64_t pendingAfterMs = 3'600'000;     // a delisting an hour past still marks
constexpr std::int64_t pendingUndatedMs = 30 * newsDayMs;

// The spot markets whose exchanges publish a special-treatment flag.
bool stMarket(Exch m) { return m == newsm::BYS || m == newsm::GTS || m == newsm::MXS || m == newsm::KCS; }

// Catalogue rows and news_st.txt are compared through this key, so its form must stay the one
// stKeyMarket parses: market 11 and coin C0 give "11:C0".
std::string stKey(Exch m, const std::string& coin) { return std::to_string(m) + ":" + coin; }

// Yields -1 for a key without a one- or two-digit market number below marketCount. "11:ABC" builds
// 1, then 1 * 10 + 1 = 11; the two-digit limit also keeps the sum from overflowing.
Exch stKeyMarket(const std::string& key) {
    const std::size_t colon = key.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 2) return -1;
    Exch m = 0;
    for (std::size_t i = 0; i < colon; ++i) {
        if (key[i] < '0' || key[i] > '9') return -1;
        m = m * 10 + (key[i] - '0');
    }
    return m < marketCount ? m : -1;
}

NewsItem stItem(const std::string& key, std::int64_t now) {
    NewsItem n;
    n.kind = newsStMark;
    n.market = stKeyMarket(key);
    const std::string coin = key.substr(key.find(':') + 1);
    n.coins = {coin};
    n.publishMs = now;
    // The day number in the id makes a mark that is lost and regained within one UTC day update
    // its listed item, while a later day yields a new one.
    n.id = "st:" + key + ":" + std::to_string(now / newsDayMs);
    const std::string name = n.market >= 0 ? toUtf8(marketTable[n.market].name) : std::string();
    n.title = name + ": " + coin + " — метка ST (под наблюдением, возможен делистинг)";
    return n;
}

std::string stFileBytes(const std::set<std::string>& keys) {
    std::string out;
    for (const std::string& k : keys) out += k + "\r\n";
    return out;
}

void readStFile(NewsStepState& st) {
    st.stRead = true;
    const std::string text = loadStateFile(newsStPath()).text;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
        const std::size_t from = at;
        while (at < text.size() && text[at] != ' ' && text[at] != '\t' && text[at] != '\r' && text[at] != '\n') ++at;
        if (at > from) {
            st.seenSt.insert(text.substr(from, at - from));
            // One stored key is enough to prove that an earlier run recorded its marks, so marks
            // that appeared while the program was down become items. An empty file leaves the
            // first check silent.
            st.primed = true;
        }
    }
}

// Marks of the exchanges on the spot coins: new ones become items (once the
// first check has recorded what was marked already), lost ones leave the
// seen set.
void stMarks(NewsStepState& st, std::int64_t now) {
    std::set<std::string> current;
    std::set<Exch> marked;
    {
        SymbolCatalogue& c = symbolCatalogue();
        std::lock_guard lock(c.mu);
        for (const SymbolInfo& s : c.rows)
            if (s.st && stMarket(s.market)) {
                current.insert(stKey(s.market, s.base));
                marked.insert(s.market);
            }
    }
    if (!st.stRead) readStFile(st);
    std::vector<NewsItem> batch;
    bool changed = false;
    for (const std::string& k : current)
        if (st.seenSt.insert(k).second) {
            changed = true;
            if (st.primed) batch.push_back(stItem(k, now));
        }
    for (auto it = st.seenSt.begin(); it != st.seenSt.end();) {
        // A key is dropped only while its market still shows some other mark. A market with no
        // marked row may just have an empty list, and forgetting its keys would announce all of
        // them again once the list returns.
        if (marked.count(stKeyMarket(*it)) && !current.count(*it)) {
            it = st.seenSt.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (changed) {
        queueFileWrite(newsStPath(), stFileBytes(st.seenSt));
        // Set after the loop above, so the marks found by the first check are recorded without
        // items. If nothing has changed yet, the flag stays as it was.
        st.primed = true;
    }
    if (!batch.empty()) {
        newsMerge(std::move(batch), now);
        newsSave();
    }
}

bool names(const NewsItem& n, const std::string& coin) {
    return std::find(n.coins.begin(), n.coins.end(), coin) != n.coins.end();
}

bool concerns(const std::vector<NewsItem>& pending, const SymbolInfo& s) {
    return std::any_of(pending.begin(), pending.end(),
                       [&](const NewsItem& n) { return newsFits(n, s) && names(n, s.base); });
}

// Pending delistings mark their instruments as the exchanges' own ST marks do.
void delistingMarks(std::int64_t now) {
    std::vector<NewsItem> pending;
    {
        NewsStore& s = newsStore();
        std::lock_guard lock(s.mu);
        for (const NewsItem& n : s.list) {
            if (n.kind != newsDelisting || n.market < 0) continue;
            // A dated delisting at 12:00 counts up to and including 13:00; one without a time
            // counts for 30 days from its publication.
            if (n.eventMs != 0 ? n.eventMs >= now - pendingAfterMs : n.publishMs >= now - pendingUndatedMs)
                pending.push_back(n);
        }
    }
    if (pending.empty()) return;
    {
        SymbolCatalogue& c = symbolCatalogue();
        std::lock_guard lock(c.mu);
        // Markets that publish their own flag are left out: stMarks would otherwise read a mark
        // set here as the exchange's and create an ST item from it.
        for (SymbolInfo& s : c.rows)
            if (!s.st && !stMarket(s.market) && concerns(pending, s)) s.st = true;
    }
    // The live records are read by their feeds' threads: set under each
    // market's own mutex.
    for (auto& [key, slot] : marketSlots) {
        if (!slot.market) continue;
        Market& m = *slot.market;
        std::lock_guard lock(m.mu);
        if (!m.info.st && !stMarket(m.info.market) && concerns(pending, m.info)) m.info.st = true;
    }
}

const char* kindWord(std::int32_t kind) {
    switch (kind) {
    case newsListing: return "Листинг";
    case newsDelisting: return "Делистинг";
    case newsStMark: return "ST";
    default: return "Техработы";
    }
}

void advanceNotices() {
    const std::int64_t now = newsNowMs();
    // The setting is in minutes and is held to 1..240, so 0 acts as 1 and 500 as 240.
    const std::int64_t leadMs = static_cast<std::int64_t>(std::clamp(settings::values.newslead, 1, 240)) * 60000;
    std::vector<std::string> texts;
    {
        NewsStore& s = newsStore();
        std::lock_guard lock(s.mu);
        for (const NewsItem& n : s.list) {
            // Both ends of the window are included: with a lead of 10 minutes, an event at 12:00
            // qualifies from 11:50:00.000 to 12:00:00.000. Items without a time get no notice.
            if (n.eventMs == 0 || now < n.eventMs - leadMs || now > n.eventMs || s.notified.count(n.id)) continue;
            s.notified.insert(n.id);
            std::string text = "Новости: ";
            text += n.market >= 0 && n.market < marketCount ? toUtf8(marketTable[n.market].name) : n.exchName;
            if (!n.coins.empty()) {
                text += ' ';
                for (std::size_t i = 0; i < n.coins.size(); ++i) text += (i ? ", " : "") + n.coins[i];
            }
            // Minutes are rounded up: 30000 ms left gives 89999 / 60000 = 1, and exactly 600000 ms
            // gives 10.
            text += std::string(" — ") + kindWord(n.kind) + " через " + std::to_string((n.eventMs - now + 59999) / 60000) +
                    " мин";
            texts.push_back(std::move(text));
        }
    }
    for (const std::string& t : texts) appJournal.add(t, true, false, {});
    // Has to follow the locked block, as newsSave takes the same non-recursive mutex. Saving now
    // carries the notified flags over a restart.
    if (!texts.empty()) newsSave();
}

}  // namespace

NewsStepState& newsStepState() {
    static NewsStepState state;
    return state;
}

void newsTick() {
    NewsStore& s = newsStore();
    const std::int64_t mono = uptimeMs();
    // While a pass is running newsFetch returns without touching lastPassMs, so an overdue pass is
    // asked for again on the next tick.
    if (s.lastPassMs == 0 || mono - s.lastPassMs > newsPassEveryMs) newsFetch(false);
    if (s.repaintDue.exchange(false) && newsHooks.invalidateAll) newsHooks.invalidateAll();
    NewsStepState& st = newsStepState();
    if (st.lastStCheckMs == 0 || mono - st.lastStCheckMs > newsStCheckEveryMs) {
        // At least 1 is stored because 0 means that no check has run.
        st.lastStCheckMs = std::max<std::int64_t>(mono, 1);
        const std::int64_t now = newsNowMs();
        stMarks(st, now);
        delistingMarks(now);
    }
    advanceNotices();
}
