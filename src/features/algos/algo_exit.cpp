/*
 * Switches off the running algorithms when the program closes, cancels their orders and waits a
 * limited time for the accounts to show them gone. Alongside it keeps algo_run.txt, which tells
 * the next start which coins ran and which cancels are still owed. In normal running algoRunSave
 * rewrites that file when its content changes; closeAlgoOrders saves once more, blocks later calls
 * through algoClosing and from then on writes the file itself, first with all cancels of live
 * coins owed, finally with what is left. algoRunLineText and algoRunParse are the two sides of the
 * line format and have to change together.
 */
#include "features/algos/algo_exit.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "accounts/acc.h"
#include "core/data_folder.h"
#include "core/dates.h"
#include "core/day_log.h"
#include "core/file_writer.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/mono_clock.h"
#include "features/algos/algo_restore.h"
#include "features/algos/algo_runtime.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "ladder/panel_lookups.h"
#include "settings/text_lines.h"

bool algoClosing = false;
// The text last queued for the file; algoRunSave compares with it and skips a write that would
// change nothing.
std::string algoRunText;
// Replaceable clocks, sleep and message pump. An empty clock or sleep falls back to the real one,
// while an empty pump is just skipped.
AlgoExitSys algoExitSys;

namespace {

std::wstring runPath() { return dataDir() + L"\\algo_run.txt"; }

// Measures how long the close has waited. The moment of a sync is taken from wall() instead,
// because it is compared with the account's read time.
std::uint64_t tick() {
    return algoExitSys.tickMs ? algoExitSys.tickMs() : static_cast<std::uint64_t>(uptimeMs());
}
std::int64_t wall() { return algoExitSys.wallMs ? algoExitSys.wallMs() : nowMs(); }

// 17 significant digits bring a double back unchanged, so the bounds and prices read at the next
// start equal those written.
std::string num(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// The whole word has to be a finite number: "1.5x", an empty word, "inf" and "nan" fail. On
// failure v may still have been overwritten, so callers must look at the result first.
bool readNum(std::string_view w, double& v) {
    std::string s(w);
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return !s.empty() && end == s.c_str() + s.size() && std::isfinite(v);
}

// The lines of the coins, in key order, one per key: an unconfirmed line
// of a key wins over a plain one, and the cancels of two lines of a key join.
std::string linesText(const std::vector<AlgoRunLine>& lines) {
    std::map<std::string, AlgoRunLine> byKey;
    for (const AlgoRunLine& l : lines) {
        if (l.key.empty()) continue;
        // The merged line starts as plain and is only ever raised to unconfirmed, so the order of
        // the input lines does not decide the outcome.
        AlgoRunLine& m = byKey.try_emplace(l.key, AlgoRunLine{l.key, false, {}}).first->second;
        if (!l.unconfirmed) continue;
        m.unconfirmed = true;
        m.left.insert(m.left.end(), l.left.begin(), l.left.end());
    }
    std::string o;
    for (const auto& [key, l] : byKey) o += algoRunLineText(l);
    return o;
}

void writeRun(const std::string& text) {
    algoRunText = text;
    queueFileWrite(runPath(), text);
}

// The lines the restore list still owes the next start.
void restoreLines(std::vector<AlgoRunLine>& out) {
    // Adds to the lines already collected. A coin that is both running and waiting here is merged
    // into one line by linesText.
    for (const AlgoRestoreItem& it : algoRestoreList) out.push_back({it.coinKey, it.unconfirmed, it.left});
}

// Leaves the listed orders out of the comparison, so it suits only Range and Stops cancels. The
// bounds must be equal; two ranges that merely overlap both stay.
bool sameCancel(const AlgoCancel& a, const AlgoCancel& b) {
    return algoCoinKey(a.symbol) == algoCoinKey(b.symbol) && a.what == b.what && a.lo == b.lo && a.hi == b.hi;
}

// One cancel per order: two panels of one coin name the same ranges and the
// same ladder orders.
std::vector<AlgoCancel> onceEach(const std::vector<AlgoCancel>& all) {
    std::vector<AlgoCancel> out;
    for (const AlgoCancel& c : all) {
        if (c.what != AlgoCancel::What::Listed) {
            bool seen = false;
            for (const AlgoCancel& o : out) seen = seen || sameCancel(o, c);
            if (!seen) out.push_back(c);
            continue;
        }
        // Listed cancels of one coin are gathered in a single entry. The pointer stays valid
        // because nothing is added to out between finding the entry and filling it.
        AlgoCancel* list = nullptr;
        for (AlgoCancel& o : out)
            if (o.what == AlgoCancel::What::Listed && algoCoinKey(o.symbol) == algoCoinKey(c.symbol)) list = &o;
        if (!list) {
            out.push_back(c);
            // The copy is emptied and refilled through the check below, so an order named twice
            // within the same cancel is dropped too.
            out.back().orders.clear();
            list = &out.back();
        }
        for (const UOrder& x : c.orders)
            if (!algoCancelTakes(*list, x)) list->orders.push_back(x);
    }
    return out;
}

// A listed leftover of an order still open at the last read.
AlgoCancel leftOrder(const SymbolInfo& s, const UOrder& o) {
    AlgoCancel c;
    c.symbol = s;
    c.what = AlgoCancel::What::Listed;
    c.orders.push_back(o);
    return c;
}

struct Coin {
    SymbolInfo symbol;
    // Taken from the account once the cancels are sent. A coin that is not live is neither synced
    // nor waited for, and its line is written without cancels.
    bool live = false;
    std::vector<AlgoCancel> cancels;
};

// The coin's cancelled orders still open in the account's picture.
std::vector<UOrder> stillOpen(const Coin& c) {
    std::vector<UOrder> open;
    for (const UOrder& o : accountOfSymbol(c.symbol).orders(c.symbol))
        for (const AlgoCancel& x : c.cancels)
            if (algoCancelTakes(x, o)) {
                open.push_back(o);
                // One match is enough; going on would list an order twice when two cancels cover
                // it.
                break;
            }
    return open;
}

// Needs a read no older than the sync request, since an earlier picture says nothing about the
// cancels, and an order count that is not negative. Open orders that none of the coin's cancels
// takes do not stand in the way.
bool confirmed(const Coin& c, std::int64_t askedAt) {
    Acc& acc = accountOfSymbol(c.symbol);
    return acc.readAt(c.symbol) >= askedAt && acc.orderCount(c.symbol) >= 0 && stillOpen(c).empty();
}

}  // namespace

// Fields are separated by tabs, the words inside an item by blanks. A coin with a range and a buy
// order left gives the key, "left", "R 100 200" and "L 1 50 abc"; an order without an id gets "-"
// so that the item keeps its four words.
std::string algoRunLineText(const AlgoRunLine& l) {
    std::string o = l.key;
    if (l.unconfirmed) {
        o += "\tleft";
        for (const AlgoCancel& c : l.left) {
            switch (c.what) {
                case AlgoCancel::What::Range: o += "\tR " + num(c.lo) + " " + num(c.hi); break;
                case AlgoCancel::What::Stops: o += "\tS " + num(c.lo) + " " + num(c.hi); break;
                case AlgoCancel::What::Listed:
                    for (const UOrder& x : c.orders)
                        o += std::string("\tL ") + (x.buy ? "1 " : "0 ") + num(x.price) + " " +
                             (x.id.empty() ? std::string("-") : x.id);
                    break;
            }
        }
    }
    return o + "\n";
}

// Adds to bad for each line or item it cannot use, without resetting it. A bad key drops the whole
// line, a bad item only itself.
std::vector<AlgoRunLine> algoRunParse(std::string_view text, std::size_t& bad) {
    std::vector<AlgoRunLine> out;
    for (std::string_view line : textLines(text)) {
        if (line.empty()) continue;
        std::vector<std::string_view> f;
        // The piece after the last tab is also stored, so f has at least one element and f[0] can
        // be read below.
        for (std::size_t from = 0;;) {
            const std::size_t tab = line.find('\t', from);
            f.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
            if (tab == std::string_view::npos) break;
            from = tab + 1;
        }
        AlgoRunLine l;
        l.key = std::string(f[0]);
        if (l.key.empty() || l.key.find(':') == std::string::npos || l.key.find(' ') != std::string::npos) {
            ++bad;
            continue;
        }
        // The replay suffix is cut off before the lookup: "BYF:ETHUSDT#R3" is looked up as
        // "BYF:ETHUSDT". The line itself keeps the full key.
        const SymbolInfo s = symbolByKey(l.key.substr(0, l.key.find("#R")));
        if (f.size() > 1) {
            // Whatever the line says of its cancels, the coin counts as not
            // confirmed: an item that does not read is left out and counted.
            l.unconfirmed = true;
            // Without the word "left" the second field is itself tried as an item, so it is not
            // silently lost.
            for (std::size_t i = (f[1] == "left" ? 2 : 1); i < f.size(); ++i) {
                LineWords w(f[i]);
                std::string_view kind, a, b, id;
                double x = 0, y = 0;
                AlgoCancel c;
                c.symbol = s;
                if (!w.next(kind) || !w.next(a) || !w.next(b)) {
                    ++bad;
                    continue;
                }
                if ((kind == "R" || kind == "S") && readNum(a, x) && readNum(b, y) && w.atEnd()) {
                    c.what = kind == "R" ? AlgoCancel::What::Range : AlgoCancel::What::Stops;
                    c.lo = x;
                    c.hi = y;
                } else if (kind == "L" && (a == "0" || a == "1") && readNum(b, x) && w.next(id) && w.atEnd()) {
                    UOrder o;
                    o.buy = a == "1";
                    o.price = x;
                    if (id != "-") o.id = std::string(id);
                    c.what = AlgoCancel::What::Listed;
                    c.orders.push_back(std::move(o));
                } else {
                    ++bad;
                    continue;
                }
                l.left.push_back(std::move(c));
            }
        }
        out.push_back(std::move(l));
    }
    return out;
}

// Does nothing once the close has begun; otherwise switching the algorithms off one by one would
// shrink the list the next start needs.
void algoRunSave() {
    if (algoClosing) return;
    std::vector<AlgoRunLine> lines;
    for (std::int32_t id : algoOnSet)
        if (const Panel* p = panelOf(id); p && p->market) lines.push_back({p->key, false, {}});
    restoreLines(lines);
    const std::string text = linesText(lines);
    if (text != algoRunText) writeRun(text);
}

std::wstring algoExitQuestion(int running, bool inPosition) {
    std::wstring t = L"Работают алгоритмы: " + std::to_wstring(running) +
                     L".\n\nЗакрыть программу? Все заявки и стопы алгоритмов будут сняты, после запуска алгоритмы "
                     L"включатся снова.";
    if (inPosition) t += L"\n\nЕсть открытая позиция алгоритма — её стоп тоже будет снят, позиция останется без стопа.";
    return t;
}

void closeAlgoOrders(std::string_view reason) {
    // Has to come before algoClosing is set, because afterwards algoRunSave returns at once.
    algoRunSave();
    algoClosing = true;
    // The coins by key: two panels of one coin are one coin of the wait.
    std::map<std::string, Coin> coins;
    for (std::int32_t id : algoOnSet) {
        const Panel* p = panelOf(id);
        SymbolInfo s;
        if (!p || !panelSymbol(*p, s)) continue;
        Coin& c = coins[p->key];
        c.symbol = s;
    }
    std::vector<AlgoCancel> all;
    // Walks a copy, so a change of algoOnSet while a panel is switched off cannot upset the loop.
    const std::set<std::int32_t> running = algoOnSet;
    for (std::int32_t id : running) algoOffInto(id, reason, all);
    if (coins.empty()) {
        // Cancels of panels gone meanwhile still go out.
        for (const AlgoCancel& c : onceEach(all)) algoCancelSend(c);
        return;
    }
    appJournal.add("Снимаю заявки алгоритмов…");
    const std::vector<AlgoCancel> cancels = onceEach(all);
    for (const AlgoCancel& c : cancels) {
        algoCancelSend(c);
        // A cancel whose coin is not among those collected above has been sent all the same, but
        // nobody waits for it.
        const auto it = coins.find(algoCoinKey(c.symbol));
        if (it != coins.end()) it->second.cancels.push_back(c);
    }
    for (auto& [key, c] : coins) c.live = accountOfSymbol(c.symbol).isLive();

    // Until the close is through, the file says every cancel is still owed.
    std::vector<AlgoRunLine> owed;
    for (const auto& [key, c] : coins) owed.push_back({key, c.live, c.live ? c.cancels : std::vector<AlgoCancel>{}});
    restoreLines(owed);
    // Written before the wait, so if the program ends during it, the next start still finds the
    // cancels.
    writeRun(linesText(owed));

    const std::uint64_t start = tick();
    std::uint64_t lastSync = 0;
    std::int64_t askedAt = 0;
    bool done = false;
    for (;;) {
        const std::uint64_t now = tick();
        // Running out of time does not stop the close: it is logged, and the code below records
        // what stayed open.
        if (now - start > exitWaitMs) {
            DayLog::write(exitUnconfirmedLine, true);
            break;
        }
        if (now - start >= exitFirstSyncMs && (lastSync == 0 || now - lastSync >= exitSyncEveryMs)) {
            // Noted before the requests go out, so that a read made in answer cannot seem older
            // than its request. Each new round moves the mark, and from then on only reads from
            // that moment count.
            askedAt = wall();
            for (const auto& [key, c] : coins)
                if (c.live) accountOfSymbol(c.symbol).sync(c.symbol);
            lastSync = now;
        }
        // Nothing is judged before the first sync, so the loop runs at least until exitFirstSyncMs
        // has passed, even when no coin is live.
        if (askedAt > 0) {
            done = true;
            for (const auto& [key, c] : coins)
                if (c.live && !confirmed(c, askedAt)) done = false;
            if (done) break;
        }
        if (algoExitSys.pump) algoExitSys.pump();
        if (algoExitSys.sleepMs)
            algoExitSys.sleepMs(50);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // What each coin left: nothing when confirmed; else the cancelled
    // orders still open at a read after the cancels, else the cancels.
    std::vector<AlgoRunLine> lines;
    for (const auto& [key, c] : coins) {
        AlgoRunLine l{key, false, {}};
        if (c.live && !(askedAt > 0 && confirmed(c, askedAt))) {
            l.unconfirmed = true;
            Acc& acc = accountOfSymbol(c.symbol);
            // A usable read after the request narrows the debt to the orders it still shows: if
            // one of three is open, one "L" item remains. Without such a read all of the coin's
            // cancels stay owed.
            if (askedAt > 0 && acc.readAt(c.symbol) >= askedAt && acc.orderCount(c.symbol) >= 0)
                for (const UOrder& o : stillOpen(c)) l.left.push_back(leftOrder(c.symbol, o));
            else
                l.left = c.cancels;
        }
        lines.push_back(std::move(l));
    }
    restoreLines(lines);
    // Replaces the text written before the wait. A confirmed coin now has a plain line, unless the
    // restore list still owes cancels for it.
    writeRun(linesText(lines));
}
