#include "marketdata/route_measure.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

#include "core/dates.h"
#include "core/day_log.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "core/thread_guard.h"
#include "marketdata/feed.h"
#include "marketdata/feed_clock.h"
#include "marketdata/relay_link.h"
#include "marketdata/server_feed.h"

namespace {

std::mutex hooksMu;
RouteHooks hooks;   // under hooksMu

RouteHooks currentHooks() {
    std::lock_guard lock(hooksMu);
    return hooks;
}

void post(const RouteHooks& h, const std::string& text) {
    if (h.post) h.post(toWide(text));
}

struct Arrivals {
    std::mutex mu;
    // (exchange time, price, quantity) -> direct and server arrival (system ms, 0 unseen)
    std::map<std::tuple<int64_t, double, double>, std::pair<int64_t, int64_t>> at;
};

}  // namespace

RouteHooks routeHooks() { return currentHooks(); }

void setRouteHooks(RouteHooks h) {
    std::lock_guard lock(hooksMu);
    hooks = std::move(h);
}

std::string routeResult(const std::string& symbol, std::vector<int64_t> diffs, int64_t serverOnly,
                        int64_t directOnly, int64_t pingMs) {
    if (diffs.empty()) {
        return "замер " + symbol + ": общих сделок нет (сервер " + std::to_string(serverOnly) + ", напрямую " +
               std::to_string(directOnly) + ") — рынок тихий или сервер не отдаёт его";
    }
    std::sort(diffs.begin(), diffs.end());
    const std::size_t n = diffs.size();
    const int64_t median = diffs[n / 2];
    const int64_t p95 = diffs[n * 95 / 100];
    const std::string side =
        median >= 1 ? "позже на " + std::to_string(median) : "раньше на " + std::to_string(-median);
    return "замер " + symbol + " (" + std::to_string(n) + " сделок): сервер " + side + " мс (медиана), 95%: " +
           std::to_string(p95) + " мс; пинг сервера " + std::to_string(pingMs) + " мс";
}

void measureRoute(const SymbolInfo& s) {
    startDetached([s] { runGuarded("замер маршрута", [&] { routeMeasure(s); }); });
}

void routeMeasure(const SymbolInfo& s) {
    const RouteHooks h = currentHooks();
    const std::string key = s.key();
    post(h, "замер: подключение…");
    std::shared_ptr<RelayLink> link = relayLink();
    std::string text;
    if (!link) {
        text = "замер " + s.symbol + ": сервер Вартена недоступен";
    } else {
        auto table = std::make_shared<Arrivals>();
        const uint32_t handle = link->subscribe(key, false, true, [table](const J& push) {
            if (push.get("op").str() != "t") return;
            const int64_t now = nowMs();
            std::lock_guard lock(table->mu);
            push.get("t").each([&](std::string_view, const J& e) {
                auto& a = table->at[{e.at(0).int64(), e.at(1).num(NAN), e.at(2).num(NAN)}];
                if (a.second == 0) a.second = now;
            });
        });
        // A private market: never in the market slots, so no panel sees it
        // and the feed of the same symbol there is left alone.
        auto m = std::make_shared<Market>(s);
        std::unique_ptr<Feed> direct = makeDirectFeed(m);
        for (int left = routeSeconds; left >= 1; --left) {
            feedSleepMs(1000);
            std::vector<Trade> got;
            {
                std::lock_guard lock(m->mu);
                got.swap(m->tape);
            }
            {
                std::lock_guard lock(table->mu);
                for (const Trade& t : got) {
                    auto& a = table->at[{t.timeMs, t.price, t.qty}];
                    if (a.first == 0) a.first = t.recvMs;
                }
            }
            post(h, "замер: " + std::to_string(left) + " с…");
        }
        link->unsubscribe(handle);
        direct.reset();

        std::vector<int64_t> diffs;
        int64_t serverOnly = 0, directOnly = 0;
        {
            std::lock_guard lock(table->mu);
            for (const auto& [k, a] : table->at) {
                if (a.first != 0 && a.second != 0) {
                    diffs.push_back(a.second - a.first);
                } else if (a.first != 0) {
                    ++directOnly;
                } else if (a.second != 0) {
                    ++serverOnly;
                }
            }
        }
        text = routeResult(s.symbol, std::move(diffs), serverOnly, directOnly, link->pingMs());
    }
    DayLog::write("Сервер Вартена: " + text, false);
    appJournal.add(text);
    post(h, text);
    if (h.done) h.done();
}
