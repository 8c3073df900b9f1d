#include "marketdata/day_opens.h"

#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "core/data_folder.h"
#include "core/dates.h"
#include "core/thread_guard.h"
#include "marketdata/candles_rest.h"
#include "marketdata/feed_clock.h"
#include "marketdata/feed_day_open.h"
#include "net/http.h"

namespace {

constexpr int krakenSpot = 22;
constexpr int64_t pauseMs = 300;
constexpr int64_t krakenPauseMs = 1000;
constexpr int64_t errorPauseMs = 3000;

int64_t today() { return dayOpenWallMs() / dayMs; }

void pause(int64_t ms) {
    const DayOpenHooks h = dayOpenHooks();
    if (h.sleepMs) {
        h.sleepMs(ms);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

}  // namespace

DayOpenState& dayOpenState() {
    static DayOpenState* s = new DayOpenState;   // detached workers may outlive static destruction
    return *s;
}

void watchDayRoll() {
    DayOpenState& s = dayOpenState();
    const int64_t d = today();
    if (d == s.dayNumber) return;
    s.dayNumber = d;
    s.dayOpens.clear();
    s.dayAsked.clear();
    s.dayFails.clear();
    for (auto& [m, q] : s.dayQueues) q.clear();
}

std::string dayOpenText() {
    DayOpenState& s = dayOpenState();
    std::string out = std::to_string(s.dayNumber) + "\r\n";
    char buf[64];
    for (const auto& [key, price] : s.dayOpens) {
        std::snprintf(buf, sizeof buf, "%.17g", price);
        out += key + " " + buf + "\r\n";
    }
    return out;
}

void dayOpenWrite(const std::string& text) { writeFileAtomic(dataDir() + L"\\dayopen2.txt", text); }

void dayOpenSave() { dayOpenWrite(dayOpenText()); }

void dayOpenFlush() {
    static std::mutex writeMu;   // taken before the day-open lock, never under it
    std::lock_guard w(writeMu);
    std::string text;
    {
        std::lock_guard lock(dayOpenState().lock);
        text = dayOpenText();
    }
    dayOpenWrite(text);
}

void askDayOpen(const SymbolInfo& info) {
    DayOpenState& s = dayOpenState();
    const std::string key = info.key();
    {
        std::lock_guard lock(s.lock);
        watchDayRoll();
        if (s.dayOpens.count(key)) return;
        if (s.dayAsked.count(key)) {
            auto f = s.dayFails.find(key);
            if (f == s.dayFails.end() || f->second.count > 2) return;
            const int64_t now = feedNowMs();
            if (now < f->second.retryAt) return;
            f->second.retryAt = now + dayOpenRetryMs;
            for (const SymbolInfo& q : s.dayQueues[info.market])
                if (q.key() == key) return;
        }
        s.dayAsked.insert(key);
        s.dayQueues[info.market].push_back(info);
        if (!s.dayWorkers.insert(info.market).second) return;
    }
    const int market = info.market;
    startDetached([market] { runGuarded("цены открытия дня", [market] { dayOpenWorker(market); }); });
}

void dayOpenWorker(int market) {
    DayOpenState& s = dayOpenState();
    int stored = 0;
    bool unsaved = false;   // a price stored since the last write of the file
    for (;;) {
        SymbolInfo info;
        bool took = false;
        {
            std::lock_guard lock(s.lock);
            auto& q = s.dayQueues[market];
            if (q.empty() && !unsaved) {
                s.dayWorkers.erase(market);
                break;
            }
            if (!q.empty()) {
                info = q.front();
                q.pop_front();
                took = true;
            }
        }
        if (!took) {
            // The run's prices reach the file while the worker is still
            // listed, so a finished worker has written everything it stored;
            // a symbol queued meanwhile is taken on the next pass.
            dayOpenFlush();
            unsaved = false;
            continue;
        }
        bool error = false;
        double price = NAN;
        try {
            price = dayOpenFetch(info);
        } catch (...) {
            error = true;
        }
        const std::string key = info.key();
        bool save = false;
        if (!error && std::isfinite(price) && price > 0) {
            {
                std::lock_guard lock(s.lock);
                if (today() == s.dayNumber) {
                    s.dayOpens[key] = price;
                    s.dayFails.erase(key);
                    save = ++stored % dayOpenSaveEvery == 0;
                    unsaved = !save;
                }
            }
            // The file is written outside the lock: the UI thread queues symbols meanwhile.
            if (save) dayOpenFlush();
            pause(market == krakenSpot ? krakenPauseMs : pauseMs);
        } else {
            {
                std::lock_guard lock(s.lock);
                DayFail& f = s.dayFails[key];
                ++f.count;
                f.retryAt = feedNowMs() + dayOpenRetryMs;
            }
            pause(error ? errorPauseMs : market == krakenSpot ? krakenPauseMs : pauseMs);
        }
    }
}
