// The Telegram bot's tick step, which runs on every tick of the program:
// - a tick with empty queues and no new journal entries (target: under 2 µs,
//   at most 3x a bare swap of three empty queues under their mutexes, the
//   baseline measured in the same run);
// - a tick that finds 100 new journal entries and 20 fill keys (target: under
//   200 µs; the baseline is a copy of the same entries).
// Each prints its time and its ratio to the baseline.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "paired_timing.h"
#include "recording_acc.h"

#include "accounts/key_file.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/json.h"
#include "core/symbols.h"
#include "features/telegram/tg_api.h"
#include "features/telegram/tg_hooks.h"
#include "features/telegram/tg_notices.h"
#include "features/telegram/tg_poll.h"
#include "features/telegram/tg_updates.h"
#include "ladder/order_route.h"
#include "settings/tg_bot_state.h"

namespace {

std::uint64_t sink = 0;

void report(const char* what, const Paired& p, double targetNs, const char* base) {
    std::printf("%s: %.3f us (target under %.3f us)\n", what, p.work / 1000, targetNs / 1000);
    std::printf("%s / %s (%.3f us): %.2f\n", what, base, p.base / 1000, p.ratio);
}

}  // namespace

int main() {
    {
        KeyFile& f = keyFile();
        std::lock_guard<std::mutex> lk(f.mu);
        f.loaded = true;
        f.entries["tgbot.token"] = "123456789:AAbenchTOKENbenchTOKENbench";
    }
    tgSaveHook = [] {};
    tgBot.on = true;
    tgState.chat = 4242;
    tgState.route = -1;
    int64_t now = 1'000'000;
    tgHooks.nowMs = [&now] { return now; };
    RecordingAcc acc;
    acc.posQty = 1;
    acc.posEntry = 100;
    setAccounts({&acc, &acc, &acc});
    std::vector<SymbolInfo> rows;
    for (int i = 0; i < 20; ++i) {
        SymbolInfo s;
        s.symbol = "C" + std::to_string(i) + "USDT";
        s.base = "C" + std::to_string(i);
        s.quote = "USDT";
        rows.push_back(s);
    }
    replaceMarketRows(0, rows);
    tgUpdates();   // active, routes built, journal position set
    {
        TgRequestQueue& q = tgRequestQueue();
        std::lock_guard<std::mutex> lk(q.mu);
        q.items.clear();
    }

    // The baseline of the idle tick: the three queues the step swaps, each
    // empty, swapped under its mutex.
    std::deque<J> updates;
    std::deque<TgEvent> events;
    std::deque<std::string> fills;
    const Paired idle = timePaired(
        [&](int) {
            {
                std::lock_guard<std::mutex> lk(tgUpdateMutex);
                updates.swap(tgUpdateQueue());
            }
            {
                std::lock_guard<std::mutex> lk(tgEventMutex);
                events.swap(tgEventQueue());
            }
            {
                std::lock_guard<std::mutex> lk(appJournal.mu);
                fills.swap(appJournal.tgFills);
            }
            sink += updates.size() + events.size() + fills.size();
        },
        [&](int) {
            now += 1;
            tgUpdates();
        },
        20000);
    report("tgUpdates, nothing new", idle, 2000, "three empty swaps");

    // 100 journal entries and 20 fill keys per tick, added before the clock
    // starts; the baseline copies the same 100 entries out of the journal.
    std::vector<double> works, bases, ratios;
    std::vector<std::string> texts(100);
    for (int round = 0; round < 41; ++round) {
        for (int i = 0; i < 100; ++i)
            appJournal.add("Ошибка биржи " + std::to_string(round) + "-" + std::to_string(i), i % 2 == 0);
        for (int i = 0; i < 20; ++i) appJournal.noteFill("BNF:C" + std::to_string(i) + "USDT");
        now += 40;
        const double t0 = threadCpuNs();
        {
            std::lock_guard<std::mutex> lk(appJournal.mu);
            const std::size_t n = appJournal.entries.size();
            for (std::size_t i = 0; i < 100; ++i) texts[i] = appJournal.entries[n - 100 + i].text;
        }
        const double t1 = threadCpuNs();
        tgUpdates();
        const double t2 = threadCpuNs();
        sink += texts[99].size();
        bases.push_back(t1 - t0);
        works.push_back(t2 - t1);
        ratios.push_back((t2 - t1) / (t1 - t0));
        tgNotifyQueue() = TgNotifyQueue{};
        TgRequestQueue& q = tgRequestQueue();
        std::lock_guard<std::mutex> lk(q.mu);
        q.items.clear();
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    report("tgUpdates, 100 entries and 20 fills", {median(bases), median(works), median(ratios)}, 200000,
           "a copy of the 100 entries");
    setAccounts({});
    return static_cast<int>(sink & 1);
}
