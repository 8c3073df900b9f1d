// Job pipeline and connectors of the live account: the queue of each request,
// the job body with its timing and slow-answer entries, the connector
// registry, the latency log and the text tests shared by the order and
// refresh paths. run and the lookups: any thread; runJob: a worker thread.
#include "accounts/live_acc.h"

#include <climits>
#include <exception>
#include <thread>
#include <utility>

#include "core/journal.h"
#include "core/markets.h"
#include "core/texts.h"
#include "core/thread_guard.h"
#include "net/clock.h"
#include "net/http.h"
#include "venues/exchange_keys.h"

namespace {

constexpr std::int64_t venueRetryMs = 60'000;       // a connector that failed to build
constexpr std::int64_t venueRetireMs = 600'000;     // a dropped connector stays alive
constexpr std::int64_t clockCheckGapMs = 599'999;   // between clock checks of the process
constexpr std::int64_t slowTotalMs = 1000;
constexpr std::size_t latencyKept = 3;
constexpr std::size_t rightsTextBytes = 120;

bool startsWith(const std::string& text, std::string_view head) { return text.rfind(head, 0) == 0; }
bool holds(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Leverage changes: no latency, no slow-answer entry, a timing entry that
// counts as new, and no beforeJob.
bool isLeverageLabel(const std::string& label) { return startsWith(label, "Плечо"); }
bool isLimitLabel(const std::string& label) { return holds(label, " лимит "); }

void lowerAscii(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

template <std::size_t N>
bool holdsAny(std::string text, const std::string_view (&phrases)[N]) {
    lowerAscii(text);
    for (std::string_view p : phrases)
        if (holds(text, p)) return true;
    return false;
}

const KeySpec* rowOf(Exch m) { return m >= 0 && m < marketCount ? keySpecFor(m) : nullptr; }

// The row's first market; the market itself when no row holds it.
Exch firstMarketOf(Exch m) {
    const KeySpec* row = rowOf(m);
    return row && !row->markets.empty() ? row->markets.front() : m;
}

// The process measures its clock against the exchange at most every ten
// minutes, one measurement at a time, on a thread of its own that touches
// nothing of the account.
void startClockCheck(Exch m, std::int64_t nowMs) {
    if (serverTimeUrl(m).empty()) return;
    if (nowMs - clockCheckedAt.load() <= clockCheckGapMs) return;
    if (clockCheckBusy.exchange(true)) return;
    try {
        startDetached([m] {
            try {
                clockCheck(m);
            } catch (...) {
                // A failed measurement keeps the old correction; the next
                // lookup after this one ends tries again.
            }
            clockCheckBusy = false;
        });
    } catch (...) {
        clockCheckBusy = false;
    }
}

std::string msText(std::int64_t ms) { return std::to_string(ms); }

// "сокет, запросов 1: отправка 3 мс, ответ 230 мс, ..." of one job.
std::string detailText(const ReqStats& st, std::int64_t waitMs) {
    std::string out;
    auto part = [&](const std::string& p) {
        if (!out.empty()) out += ", ";
        out += p;
    };
    if (st.socket) part("сокет");
    if (st.requests > 0) {
        part("запросов " + std::to_string(st.requests) + ": отправка " + msText(st.sendMs) + " мс, ответ " +
             msText(st.answerMs) + " мс");
        if (st.newConnections > 0) out += ", новое соединение";
    }
    if (st.signMs > 4) part("подпись " + msText(st.signMs) + " мс");
    if (waitMs > 49) part("в очереди " + msText(waitMs) + " мс");
    return out;
}

std::string slowReason(const ReqStats& st, std::int64_t callMs, std::int64_t waitMs) {
    if (st.newConnections > 0) return "открывалось новое соединение с биржей";
    if (waitMs > 499)
        return "заявка ждала в очереди программы " + msText(waitMs) + " мс (перед ней — другие запросы к этой бирже)";
    if (st.signMs > 299) return "долгая подпись заявки (" + msText(st.signMs) + " мс)";
    if (st.socket || st.requests > 0)
        return "отправлена сразу, ответ биржи шёл " + msText(callMs) +
               " мс — задержка у биржи (на всплесках её движок тормозит) или на связи до неё (прокси, сеть)";
    return "ответ биржи шёл " + msText(callMs) + " мс";
}

}  // namespace

void LiveAcc::run(const SymbolInfo& s, const std::string& label, std::function<void(Venue*)> job, bool aux) {
    const std::int64_t queuedMs = nowMs();
    if (beforeJob && !holds(label, "отмен") && !holds(label, "Отмен") && !isLeverageLabel(label)) {
        try {
            beforeJob(s);
        } catch (...) {
            // The deal watch is a side matter: the order goes out regardless.
        }
    }
    const Exch m = s.market;
    Worker* w = nullptr;
    if (!isMarket(m, "HLF") && !isMarket(m, "HLS"))
        w = aux ? auxWorkerFor(m) : workerFor(m);
    else if (aux)
        w = auxWorkerFor(m);
    else if (!isLimitLabel(label))
        w = workerFor(m);
    else {
        // Limit orders of one Hyperliquid market take its three queues in turn.
        std::lock_guard<std::mutex> lock(workerMu);
        const int n = hlTurn;
        hlTurn = (hlTurn + 1) % 3;
        std::unique_ptr<Worker>& slot = hlWorkers[n][m];
        if (!slot) slot = std::make_unique<Worker>();
        w = slot.get();
    }
    w->post([this, s, label, job = std::move(job), queuedMs] { runJob(s, label, job, queuedMs); });
}

void LiveAcc::runJob(const SymbolInfo& s, const std::string& label, const std::function<void(Venue*)>& job,
                     std::int64_t queuedMs) {
    auto finish = [&] {
        refreshSoon(s);
        changed();
    };
    try {
        reqTiming = ReqStats{};
        // Held for the whole job: a dropVenue meanwhile leaves this one alive.
        const std::shared_ptr<Venue> v = venueShared(s.market);
        const std::int64_t t0 = nowMs();
        job(v.get());
        const std::int64_t t1 = nowMs();
        const std::int64_t callMs = t1 - t0;
        const ReqStats st = reqTiming;
        const bool lev = isLeverageLabel(label);
        if (!lev) addLatency(s, callMs);
        const std::int64_t totalMs = t1 - queuedMs;
        const std::int64_t waitMs = totalMs - callMs;

        std::string text = symbolLabel(s) + ": " + label + " — " + msText(totalMs) + " мс (биржа " +
                           msText(callMs) + " мс";
        const std::string detail = detailText(st, waitMs);
        if (!detail.empty()) text += "; " + detail;
        text += ")";
        if (lev)
            note(s, text, false);
        else
            noteQuiet(s, text, false);

        if (totalMs >= slowTotalMs && !lev)
            noteQuiet(s,
                      symbolLabel(s) + ": медленный ответ биржи — " + msText(totalMs) +
                          " мс: " + slowReason(st, callMs, waitMs),
                      false);
    } catch (const std::exception& e) {
        const std::string what = e.what();
        note(s, "ОШИБКА " + symbolLabel(s) + ": " + label + " — " + what, true);
        if (isLimitLabel(label)) {
            std::lock_guard<std::recursive_mutex> lock(mu);
            lastErrorByKey[s.key()] = AccError{nowMs(), what};
        }
    } catch (...) {
        // Not a standard exception: the worker drops it once the picture is
        // brought up to date.
        finish();
        throw;
    }
    finish();
}

Worker* LiveAcc::workerFor(Exch m) {
    m = firstMarketOf(m);
    std::lock_guard<std::mutex> lock(workerMu);
    std::unique_ptr<Worker>& slot = workers[m];
    if (!slot) slot = std::make_unique<Worker>();
    return slot.get();
}

Worker* LiveAcc::auxWorkerFor(Exch m) {
    const KeySpec* row = rowOf(m);
    if (row && (row->prefix == "KRAKEN" || row->prefix == "HL" || row->prefix == "LIGHTER")) return workerFor(m);
    m = firstMarketOf(m);
    std::lock_guard<std::mutex> lock(workerMu);
    std::unique_ptr<Worker>& slot = auxWorkers[m];
    if (!slot) slot = std::make_unique<Worker>();
    return slot.get();
}

Venue* LiveAcc::venue(Exch m) { return venueShared(m).get(); }

std::shared_ptr<Venue> LiveAcc::venueShared(Exch m) {
    const KeySpec* row = rowOf(m);
    if (!row) throw LiveError("биржа без боевого режима");
    startClockCheck(m, nowMs());

    std::lock_guard<std::mutex> lock(venueMu);
    if (auto it = venues.find(row->prefix); it != venues.end()) return it->second;
    if (auto f = venueFailures.find(row->prefix); f != venueFailures.end() && nowMs() - f->second.ms < venueRetryMs)
        throw LiveError(f->second.text);
    try {
        std::unique_ptr<Venue> made = venueMaker(*row, keys);
        if (!made) throw LiveError(row->name + ": торговля недоступна");
        std::shared_ptr<Venue> shared(std::move(made));
        venues[row->prefix] = shared;
        return shared;
    } catch (const std::exception& e) {
        venueFailures[row->prefix] = VenueFailure{nowMs(), e.what()};
        if (journal) journal->add("Подключение " + row->name + ": " + e.what(), true, false, {});
        throw;
    }
}

void LiveAcc::dropVenue(Exch m) {
    const KeySpec* row = rowOf(m);
    if (!row) return;
    std::vector<std::shared_ptr<Venue>> expired;   // let go outside venueMu
    {
        std::lock_guard<std::mutex> lock(venueMu);
        const std::int64_t now = nowMs();
        if (auto it = venues.find(row->prefix); it != venues.end()) {
            retiredVenues.push_back(Retired{now, std::move(it->second)});
            venues.erase(it);
        }
        venueFailures.erase(row->prefix);
        std::vector<Retired> kept;
        for (Retired& r : retiredVenues) {
            if (now - r.ms > venueRetireMs)
                expired.push_back(std::move(r.venue));
            else
                kept.push_back(std::move(r));
        }
        retiredVenues.swap(kept);
    }
    std::lock_guard<std::recursive_mutex> lock(mu);
    for (Exch market : row->markets) {
        if (market < 0 || market >= marketCount) continue;
        const std::string head = std::string(marketTable[market].code) + ":";
        auto dropKeys = [&](auto& byKey) {
            auto it = byKey.lower_bound(head);
            while (it != byKey.end() && startsWith(it->first, head)) it = byKey.erase(it);
        };
        dropKeys(ordersByKey);
        dropKeys(posByKey);
    }
}

void LiveAcc::addLatency(const SymbolInfo& s, std::int64_t ms) {
    // A clock set back between the two readings gives no negative time.
    const int v = ms < 0 ? 0 : ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    std::lock_guard<std::recursive_mutex> lock(mu);
    std::deque<int>& log = latencyLog[s.key()];
    log.push_back(v);
    while (log.size() > latencyKept) log.pop_front();
}

std::int64_t LiveAcc::pauseUntil(Exch m) {
    const std::int64_t now = nowMs();
    std::lock_guard<std::recursive_mutex> lock(mu);
    auto it = pauseByExch.find(m);
    return it != pauseByExch.end() && it->second > now ? it->second : 0;
}

bool LiveAcc::isRateLimit(std::string text) {
    static constexpr std::string_view phrases[] = {
        "rate limit",   "too many requests", "too many visits",  "http 429",      "http 418",
        "way too many", "too frequent",      "frequency limit",  "request limit",
    };
    return holdsAny(std::move(text), phrases);
}

bool LiveAcc::isNotFound(std::string text) {
    static constexpr std::string_view phrases[] = {
        "unknown order",    "order not found",   "order does not exist", "order not exist",
        "already canceled", "already cancelled", "order_not_found",      "order not exists",
        "-2011",            "order is not found", "not found order",
    };
    return holdsAny(std::move(text), phrases);
}

void LiveAcc::checkReadRights(const SymbolInfo& s, const std::string& errorText) {
    static constexpr std::string_view phrases[] = {
        "permission denied", "api key info invalid", "authentication_failed",
        "invalid api",       "no permission",        "unauthorized",
    };
    if (!holdsAny(errorText, phrases)) return;
    const Exch m = s.market;
    std::lock_guard<std::recursive_mutex> lock(mu);
    if (!rightsWarned.insert(m).second) return;
    const std::string code = m >= 0 && m < marketCount ? marketTable[m].code : "?";
    const char* rights = isMarket(m, "KRS")
                             ? "Query Funds, Query Open Orders & Trades, Query Closed Orders & Trades, Access WebSockets API"
                             : "чтение баланса, заявок и истории сделок";
    note(s,
         "⚠ " + code + ": у ключа нет прав на чтение (" + utf8Cut(errorText, rightsTextBytes) +
             ") — включите в настройках ключа на сайте биржи: " + rights +
             " (право на вывод не включать). Пока позиция и заявки не видны.",
         true);
}
