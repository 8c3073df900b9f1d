#include "app/app_tick.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "app/main_loop.h"
#include "core/dates.h"
#include "core/day_log.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "core/markets.h"
#include "core/step_timer.h"
#include "marketdata/feed_starter.h"
#include "net/websocket.h"
#include "ui/color_edit.h"
#include "ui/render_device.h"

namespace {
TickHooks hooks;
TickState state;

void run(const char* name, const std::function<void()>& f) {
    StepTimer t(name);
    if (hooks.stepSeen) hooks.stepSeen(name);
    if (f) f();
}

// True when more than `periodMs` passed since `stamp`; then stamps now.
bool due(std::uint64_t& stamp, std::uint64_t periodMs, std::uint64_t now) {
    if (now - stamp <= periodMs) return false;
    stamp = now;
    return true;
}

std::int64_t tradeTime(const Trade& t) { return t.timeMs ? t.timeMs : t.recvMs; }

std::string codeOf(const SymbolInfo& s) {
    return s.market >= 0 && s.market < marketCount ? marketTable[s.market].code : "";
}
std::string nameOf(const SymbolInfo& s) {
    return s.market >= 0 && s.market < marketCount ? toUtf8(marketTable[s.market].name) : "";
}

std::string hms(std::int64_t sec) {
    std::tm tm{};
    if (!localFields(sec, tm)) return "--:--:--";
    char b[16];
    std::snprintf(b, sizeof b, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return b;
}

SymbolInfo infoOf(Market& m) {
    std::lock_guard<std::mutex> lock(m.mu);
    return m.info;
}

std::string disconnectLine(const SymbolInfo& s) {
    return "Disconnect " + nameOf(s) + " (" + codeOf(s) + "): " + s.base + "/" + s.quote;
}
}  // namespace

TickHooks& tickHooks() { return hooks; }
TickState& tickState() { return state; }
void resetTickState() { state = TickState{}; }

std::string netLossText(bool direct, bool proxied) {
    if (!direct) return "Оборвались все соединения с биржами через прокси";
    if (proxied) return "Пропала сеть компьютера: оборвались все биржи — и напрямую, и через прокси";
    return "Оборвались прямые соединения с биржами (через прокси — нет)";
}

std::string bookStaleReason(std::int64_t bookAgeMs) {
    char b[64];
    // One decimal: 12.3 s reads "12.3", not the first three characters "12.".
    std::snprintf(b, sizeof b, "%.1f", static_cast<double>(bookAgeMs / 100) / 10.0);
    return "книга стоит " + std::string(b) + " с при идущих сделках";
}

std::string presentStatsLine(std::uint64_t full, std::uint64_t partial, std::uint64_t dirty, int swap, int all) {
    char b[256];
    std::snprintf(b, sizeof b,
                  "Вывод за минуту: окон целиком %lld, частично %lld (стаканов %lld); окон на DirectX 11: %d из %d",
                  static_cast<long long>(full), static_cast<long long>(partial), static_cast<long long>(dirty), swap,
                  all);
    return b;
}

std::string loadStatsLine(double privateMb, double workingMb, double clusterMb, double cpuPercent, unsigned cores,
                          const ViewCounts& v) {
    char b[512];
    std::snprintf(b, sizeof b,
                  "Нагрузка: память %.0f МБ (как в Диспетчере задач; всего с общими %.0f МБ; кластеры ~%.0f МБ), "
                  "процессор %.1f %% (ядер %u), стаканов %d, графиков %d, списков %d, окон %d",
                  privateMb, workingMb, clusterMb, cpuPercent, cores, v.ladders, v.charts, v.lists, v.windows);
    return b;
}

void tradePass() {
    for (auto& [key, slot] : marketSlots) {
        if (!slot.market) continue;
        Market& m = *slot.market;
        std::vector<Trade> fresh;
        // The tape's sequence number, not the trade time: the next frame of a
        // sweep carries trades of a millisecond this pass has already seen.
        std::int64_t& seen = state.lastTradeSeen[key];
        {
            std::lock_guard<std::mutex> lock(m.mu);
            for (auto it = m.tape.rbegin(); it != m.tape.rend(); ++it) {
                if (it->seq <= seen) break;
                fresh.push_back(*it);
            }
            seen = std::max(seen, m.tradeSeq);
        }
        std::reverse(fresh.begin(), fresh.end());
        if (!fresh.empty() && hooks.onTrades) hooks.onTrades(key, m, fresh);
        if (hooks.retroRecordStep) hooks.retroRecordStep(key, m, fresh);
    }
}

void ladderWatchdog() {
    const std::int64_t now = shellWallMs();
    for (auto& [key, slot] : marketSlots) {
        if (!slot.market) continue;
        Market& m = *slot.market;
        const std::int64_t book = m.bookMs.load();
        if (m.state.load() != 1 || book <= 0 || now - m.watchdogMs.load() <= 4999) continue;
        bool stale = false, through = false, outside = false;
        std::int64_t lastTime = 0;
        Exch market = -1;
        {
            std::lock_guard<std::mutex> lock(m.mu);
            if (m.tape.empty()) continue;
            market = m.info.market;
            const double ht = m.info.tick > 0 ? m.info.tick / 2 : 0;
            const Trade& t = m.tape.back();
            lastTime = tradeTime(t);
            int newer = 0;
            for (auto it = m.tape.rbegin(); it != m.tape.rend() && tradeTime(*it) > book; ++it) ++newer;
            stale = newer > 1 && now - book > 1500;
            const bool sides = !m.bids.empty() && !m.asks.empty();
            const double bid = sides ? m.bids.begin()->first : 0, ask = sides ? m.asks.begin()->first : 0;
            const bool beyond = sides && ((t.buy && t.price > ask + ht) || (!t.buy && t.price < bid - ht));
            const bool wrongSide = sides && ((t.buy && t.price < bid - ht) || (!t.buy && t.price > ask + ht));
            through = lastTime > book && now - lastTime >= 701 && beyond;
            outside = now - lastTime <= 9999 && (wrongSide || (beyond && lastTime >= book));
        }
        stale = stale && now - lastTime < 1500;
        std::string reason;
        if (outside) {
            auto [it, fresh] = state.outsideBookSince.try_emplace(key, now);
            const bool quick = market == krakenSpotMarket && hooks.krakenBusy && hooks.krakenBusy(key);
            const std::int64_t allowedMs = quick ? 1500 : 5000;
            if (now - it->second > allowedMs) {
                state.outsideBookSince.erase(it);
                reason = std::string("последняя сделка ") + (quick ? "1.5" : "5") + " с вне книги";
            }
        } else {
            state.outsideBookSince.erase(key);
        }
        if (reason.empty() && through) reason = "сделка прошла мимо книги";
        if (reason.empty() && stale) reason = bookStaleReason(now - book);
        if (reason.empty()) continue;
        m.watchdogMs.store(now);
        m.resubscribe.store(true);
        const SymbolInfo info = infoOf(m);
        appJournal.add("Стакан " + info.base + "/" + info.quote + " (" + codeOf(info) + "): " + reason +
                           " — пересборка",
                       false, true, key);
    }
}

void onlineReport(std::uint64_t now) {
    if (state.onlineReports >= 2) return;
    const std::uint64_t after = state.onlineReports == 0 ? 60000 : 180000;
    if (now - state.firstSeen <= after) return;
    ++state.onlineReports;
    int total = 0, online = 0;
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;   // in order of first sight
    for (auto& [key, slot] : marketSlots) {
        if (!slot.market || slot.users == 0) continue;
        Market& m = *slot.market;
        std::string status, name;
        bool book = false;
        {
            std::lock_guard<std::mutex> lock(m.mu);
            if (m.info.symbol.empty()) continue;
            book = !m.bids.empty() || !m.asks.empty();
            status = toUtf8(m.status);
            name = codeOf(m.info) + " " + m.info.base + "/" + m.info.quote;
        }
        ++total;
        if (m.state.load() > 0 && book) {
            ++online;
            continue;
        }
        if (status.empty()) status = "нет данных";
        auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& e) { return e.first == status; });
        if (g == groups.end()) g = groups.insert(groups.end(), {status, {}});
        if (g->second.size() < 6) g->second.push_back(name);
    }
    std::string line = "Стаканы через " + std::string(state.onlineReports == 1 ? "1" : "3") +
                       " мин после запуска: онлайн " + std::to_string(online) + " из " + std::to_string(total);
    for (const auto& [status, names] : groups) {
        line += "; «" + status + "»:";
        for (const std::string& n : names) line += " " + n;
    }
    DayLog::write(line, false);
}

void netLossStep(std::uint64_t now) {
    EventWindow& reg = hooks.drops ? *hooks.drops : sockDrops;
    const EventWindow::Outage out = reg.outage();
    if (out.at != 0 && !state.netLossReported) {
        state.netLossReported = true;
        state.netLossReportedAt = now;
        state.netLossWallSec = out.wall;
        state.marketsDownDuringLoss = 0;
        appJournal.add(netLossText(out.direct, out.proxied) + " — в " + hms(out.wall) + "; жду связь", true);
    }
    // The register tells only whether a loss stands; without one, drops are
    // taken as old.
    const std::int64_t graceMs = out.at != 0 ? 6000 : 2000;
    int down = 0;
    for (auto& [key, slot] : marketSlots) {
        if (!slot.market) continue;
        const int s = slot.market->state.load();
        auto prev = state.marketStatePrev.find(key);
        const int before = prev == state.marketStatePrev.end() ? 0 : prev->second;
        if (s < 0) {
            if (before >= 0) state.disconnectedAt[key] = static_cast<std::int64_t>(now);
            if (!state.announcedDown.count(key) &&
                static_cast<std::int64_t>(now) - state.disconnectedAt[key] > graceMs) {
                state.announcedDown.insert(key);
                if (state.netLossReported)
                    ++state.marketsDownDuringLoss;
                else
                    appJournal.add(disconnectLine(infoOf(*slot.market)), true, false, key);
            }
            ++down;
        } else if (s > 0 && state.announcedDown.erase(key) && !state.netLossReported) {
            const SymbolInfo info = infoOf(*slot.market);
            appJournal.add("Связь восстановлена " + nameOf(info) + ": " + info.base + "/" + info.quote, false, false,
                           key);
        }
        state.marketStatePrev[key] = s;
    }
    if (!state.netLossReported || now - state.netLossReportedAt <= 3000) return;
    if (down > 0 && now - state.netLossReportedAt <= 180000) return;
    if (down > 0) {
        appJournal.add("Сеть: связи нет уже 3 мин — дальше по каждому стакану", true);
    } else {
        const std::int64_t wallSec = shellWallMs() / 1000;
        appJournal.add("Сеть компьютера вернулась в " + hms(wallSec) + " (пропала в " + hms(state.netLossWallSec) +
                       ", " + std::to_string(wallSec - state.netLossWallSec) + " с; стаканов без связи было " +
                       std::to_string(state.marketsDownDuringLoss) + ", обрывов сокетов " + std::to_string(out.drops) +
                       ")");
    }
    state.netLossReported = false;
    reg.clear();
    if (down > 0)
        for (const std::string& key : state.announcedDown) {
            auto it = marketSlots.find(key);
            if (it != marketSlots.end() && it->second.market)
                appJournal.add(disconnectLine(infoOf(*it->second.market)), true, true, key);
        }
}

void statisticsStep(std::uint64_t now) {
    if (!state.statsStarted) {
        state.statsStarted = true;
        state.statsAt = state.firstSeen;
    }
    if (!due(state.statsAt, 59999, now)) return;
    const ViewCounts v = hooks.viewCounts ? hooks.viewCounts() : ViewCounts{};
    DayLog::write(presentStatsLine(fullPresents, partialPresents, dirtyRectCount, v.swapChainWindows, v.windows),
                  false);
    const ProcUsage p = hooks.procUsage ? hooks.procUsage() : ProcUsage{};
    double cpu = 0;
    if (state.cpuSampleMs >= 0 && now > state.cpuSampleAt)
        cpu = static_cast<double>(p.cpuMs - state.cpuSampleMs) / static_cast<double>(now - state.cpuSampleAt) /
              std::max(1u, p.cores) * 100.0;
    state.cpuSampleAt = now;
    state.cpuSampleMs = p.cpuMs;
    constexpr double mib = 1048576.0;
    DayLog::write(loadStatsLine(p.privateBytes / mib, p.workingSetBytes / mib,
                                static_cast<double>(v.clusterCells) * 72 / mib, cpu, p.cores, v),
                  false);
    fullPresents = partialPresents = dirtyRectCount = 0;
}

void appTick() {
    StepTimer whole("такт");
    const std::uint64_t now = shellTickMs();
    if (state.firstSeen == 0) state.firstSeen = now;
    TickHooks& h = hooks;
    run("такт: режимы Kraken", h.krakenModes);
    run("такт: ретроспектива", h.retroTick);
    run("такт: видео", h.videoTick);
    run("такт: окно ретроспективы", h.replayRepaint);
    run("такт: поиск записей", h.scanRepaint);
    if (due(state.limitWinAt, 500, now)) run("такт: окно лимиток", h.limitWinRepaint);
    if (due(state.algoRestoreAt, 999, now)) run("такт: алгоритмы после запуска", h.algoRestoreTick);
    if (due(state.newsAt, 1000, now)) run("такт: новости", h.newsTick);
    run("такт: новые сделки", [] { tradePass(); });
    run("такт: скринер", h.screenerTick);
    run("такт: финрез", h.finTick);
    run("такт: обновление, сделки, ключи", [&h] {
        for (const auto* f : {&h.updTick, &h.dealsTick, &h.keysRejected, &h.eyeDropTick})
            if (*f) (*f)();
    });
    if (due(state.orphanAt, 49, now)) run("такт: алгоритмы без стакана", h.orphanAlgos);
    run("такт: защита позиций", h.positionGuards);
    run("такт: трейлинг-стопы", h.trailingStop);
    run("такт: telegram", h.tgUpdates);
    if (!state.keysChecked && h.liveAccExists && h.liveAccExists()) {
        state.keysChecked = true;
        run("такт: проверка ключей", h.keyCheck);
    }
    run("такт: шапка монеты", h.coinHeaderHover);
    run("такт: панели", h.panelUpkeep);
    if (due(state.layoutAt, 1000, now))
        run("такт: сохранение раскладки", [&h] {
            if (h.layoutDirty && h.layoutDirty() && h.layoutSave) h.layoutSave();
        });
    if (due(state.watchAt, 60000, now))
        run("такт: список наблюдения", [&h] {
            if (h.watchPoll) h.watchPoll(h.anyWatchList && h.anyWatchList());
        });
    run("такт: данные рынков", [&h] {
        for (const auto* f : {&h.krakenLines, &h.sessionsStep, &h.crossSpread})
            if (*f) (*f)();
    });
    run("такт: режимы клика", h.latchedModes);
    run("такт: сторож стаканов", [] { ladderWatchdog(); });
    run("такт: отчёт о стаканах", [now] { onlineReport(now); });
    run("такт: сеть", [now] { netLossStep(now); });
    run("такт: уведомления", [&h] {
        if (h.dealToast) h.dealToast();
        const std::uint32_t fresh = appJournal.freshAdds.load();
        if (fresh != state.lastToneEntries) {
            state.lastToneEntries = fresh;
            if (h.playTone) h.playTone(2);
        }
    });
    if (due(state.privAt, 2000, now)) run("такт: приватные потоки", h.privStreams);
    if (h.liveAccExists && h.liveAccExists() && due(state.accountAt, 500, now))
        run("такт: рынки счёта", h.trackSymbols);
    run("такт: история кластеров", h.clusterHistory);
    run("такт: комбо", h.comboWarmup);
    if (due(state.markAt, 1000, now)) run("такт: маркировка", h.publishMarkList);
    run("такт: кластеры панелей", h.panelClusters);
    run("такт: статистика", [now] { statisticsStep(now); });
    run("такт: что перерисовать", h.redrawDecision);
}
