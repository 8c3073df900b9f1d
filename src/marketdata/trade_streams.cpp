#include "marketdata/trade_streams.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/format.h"
#include "core/json.h"
#include "core/thread_guard.h"
#include "marketdata/feed_clock.h"
#include "marketdata/kucoin_proto.h"
#include "marketdata/proto_log.h"
#include "marketdata/pub_trades.h"
#include "net/clock.h"
#include "net/exchanges.h"
#include "net/hosts.h"
#include "net/http.h"
#include "net/websocket.h"

namespace {

constexpr int64_t stepMs = 100;            // every wait re-reads the wanted flag this often
constexpr int64_t tickerStepMs = 200;
constexpr int rowTries = 30;               // 1 s apart: the list may still be loading
constexpr int64_t rowTryMs = 1000;

}  // namespace

// Read-only once the connections start: no lock.
struct TradeTables {
    std::unordered_map<std::string, SymbolInfo> rows;   // exchange symbol -> row
    PairTable pairs;
    std::unordered_map<std::string, double> coinUsd;     // base coin -> last price in a stable quote

    double quoteUsd(const SymbolInfo& row) const {
        if (isStable(row.quote)) return 1.0;
        const auto it = coinUsd.find(row.quote);
        return it == coinUsd.end() ? 1.0 : it->second;
    }
};

struct ScanState {
    Exch market = -1;
    bool polled = false;
    std::shared_ptr<TradeSink> sink;
    ScanHooks hooks;
    std::atomic<bool> wanted{false};
    std::atomic<bool> started{false};
    std::mutex socketsMu;                   // guards sockets
    std::vector<WebSocket*> sockets;        // of the connections currently set up

    std::string logKey() const { return std::string(marketTable[market].code) + " (поток сделок)"; }
};

namespace {

std::vector<SymbolInfo> marketRows(Exch market) {
    std::vector<SymbolInfo> out;
    SymbolCatalogue& c = symbolCatalogue();
    std::lock_guard lock(c.mu);
    for (const SymbolInfo& s : c.rows)
        if (s.market == market) out.push_back(s);
    return out;
}

void waitWanted(ScanState& st, int64_t ms, int64_t step) {
    for (int64_t i = 0; i < ms / step && st.wanted.load(); ++i) feedSleepMs(step);
}

std::shared_ptr<const TradeTables> buildTables(const std::vector<SymbolInfo>& rows) {
    auto t = std::make_shared<TradeTables>();
    for (const SymbolInfo& r : rows) {
        t->rows[r.symbol] = r;
        t->pairs[r.base + "/" + r.quote] = r.symbol;
        if (isStable(r.quote) && r.lastPrice > 0) t->coinUsd[r.base] = r.lastPrice;
    }
    return t;
}

bool isBingx(Exch market) { return std::strncmp(marketTable[market].code, "BX", 2) == 0; }

// One frame of a connection, on its receive thread.
void takeFrame(ScanState& st, const TradeTables& tables, bool contracts, WebSocket& ws, const char* data,
               std::size_t len, ProtoLog& log) {
    if (!st.wanted.load()) {
        ws.close();
        return;
    }
    if (isBingx(st.market) && len > 0) {
        // The exchange pings in plain text or gzip; a socket that does not
        // answer is closed by the exchange.
        if (std::string_view(data, len) == "Ping") {
            ws.post("Pong");
            return;
        }
        if (data[0] != '{' && gunzip(data, len) == "Ping") {
            ws.post("Pong");
            return;
        }
    }
    const char* why = nullptr;
    const std::vector<PubTrade> trades = parsePublicTrade(st.market, data, len, tables.pairs, &why);
    if (why) log.bad(st.logKey(), why);
    if (trades.empty()) return;
    const int64_t now = systemNowMs();
    // The age is measured on the exchange's clock: a local clock that runs
    // ahead would otherwise make every trade look old and starve the screener.
    const int64_t exchangeNow = serverNowMs();
    bool bad = false;
    for (const PubTrade& t : trades) {
        if (t.time > 0 && exchangeNow - t.time > tradeMaxAgeMs) continue;
        const auto it = tables.rows.find(t.symbol);
        if (it == tables.rows.end()) continue;
        const SymbolInfo& row = it->second;
        const double qty = contracts ? t.quantity * row.multiplier : t.quantity;
        if (!std::isfinite(t.price) || !(t.price > 0) || !std::isfinite(qty) || !(qty > 0)) {
            bad = true;
            continue;
        }
        st.sink->addTrade(row, now, t.price, qty, tables.quoteUsd(row), t.buy ? 1 : 2);
    }
    if (bad) log.bad(st.logKey(), protoWhyTrade);
}

struct SocketEntry {
    ScanState& st;
    WebSocket* ws;
    SocketEntry(ScanState& s, WebSocket* w) : st(s), ws(w) {
        std::lock_guard lock(st.socketsMu);
        st.sockets.push_back(ws);
    }
    ~SocketEntry() {
        std::lock_guard lock(st.socketsMu);
        std::erase(st.sockets, ws);
    }
};

// KuCoin hands out its stream address with a token, fetched anew for every
// connection. False leaves the connection unmade (and retried in 3 s).
bool kucoinToken(ScanState& st, SockSpec& sockSpec, ProtoLog& log) {
    const std::string rest = exchangeHost(st.market, HostRole::Rest);
    const std::string body = st.hooks.post ? st.hooks.post(rest, "/api/v1/bullet-public", "")
                                           : winPost(rest, "/api/v1/bullet-public", "");
    const J root = J::parse(body);
    const J& data = root.get("data");
    std::string host, path;
    int port = 443;
    if (root.kind != J::objKind || !kucoinEndpoint(data.get("instanceServers").at(0).get("endpoint").str(), host,
                                                   path, port)) {
        log.bad(st.logKey(), body.empty() ? "жетон подключения не получен — пустой ответ"
                                          : "жетон подключения не получен — ответ без адреса или жетона");
        return false;
    }
    sockSpec.host = host;
    sockSpec.port = port;
    sockSpec.path = path + "?token=" + data.get("token").str() + "&connectId=" + std::to_string(systemNowMs());
    return true;
}

void pingLoop(ScanState& st, WebSocket& ws, const std::string& text, int32_t periodMs) {
    auto open = [&] { return st.wanted.load() && ws.connected() && !ws.stopped(); };
    while (open()) {
        for (int32_t i = 0; i < periodMs / stepMs && open(); ++i) feedSleepMs(stepMs);
        if (open()) ws.send(text);
    }
}

void connectionLoop(const std::shared_ptr<ScanState>& sp, const std::shared_ptr<const TradeTables>& tables,
                    const SockSpec& given) {
    ScanState& st = *sp;
    const TradeStreamNet* net = tradeStreamNet(st.market);
    const bool contracts = net && net->contracts;
    const bool kucoin = std::strncmp(marketTable[st.market].code, "KC", 2) == 0;
    ProtoLog log;
    while (st.wanted.load()) {
        {
            auto ws = std::make_unique<WebSocket>();
            SocketEntry entry(st, ws.get());
            SockSpec sockSpec = given;
            if (kucoin && !kucoinToken(st, sockSpec, log)) sockSpec.host.clear();
            // A socket listed after the market thread closed the list sees the
            // flag down here and never connects.
            if (!sockSpec.host.empty() && st.wanted.load() &&
                ws->connect(toWide(sockSpec.host), toWide(sockSpec.path), sockSpec.port, false)) {
                for (const std::string& text : sockSpec.subscribe) {
                    if (!st.wanted.load()) break;
                    ws->send(text);
                    if (sockSpec.sendPauseMs > 0) feedSleepMs(sockSpec.sendPauseMs);
                }
                std::thread ping;
                if (sockSpec.pingMs > 0 && !sockSpec.pingText.empty()) {
                    WebSocket& sock = *ws;
                    ping = std::thread([sp, &sock, text = sockSpec.pingText, ms = sockSpec.pingMs] {
                        runGuarded("пинг потока сделок", [&] { pingLoop(*sp, sock, text, ms); });
                    });
                }
                WebSocket& sock = *ws;
                sock.receive([&](const char* data, std::size_t len) {
                    takeFrame(st, *tables, contracts, sock, data, len, log);
                });
                ws->close();
                if (ping.joinable()) ping.join();
            }
        }
        waitWanted(st, tradeReconnectMs, stepMs);
    }
}

void tradeStreams(const std::shared_ptr<ScanState>& sp) {
    ScanState& st = *sp;
    std::vector<SymbolInfo> rows;
    for (int i = 0; i < rowTries && st.wanted.load(); ++i) {
        rows = marketRows(st.market);
        if (!rows.empty()) break;
        waitWanted(st, rowTryMs, stepMs);
    }
    const std::shared_ptr<const TradeTables> tables = buildTables(rows);
    std::vector<std::thread> conns;
    if (st.wanted.load()) {
        for (const SockSpec& sockSpec : tradeStreamSpec(st.market, rows)) {
            try {
                conns.emplace_back([sp, tables, sockSpec] {
                    runGuarded("соединение потока сделок", [&] { connectionLoop(sp, tables, sockSpec); });
                });
            } catch (const std::exception& e) {
                DayLog::write(st.logKey() + ": соединение не запущено: " + e.what(), true);
            }
        }
    }
    int64_t lastPoll = 0;
    bool polledOnce = false;
    while (st.wanted.load()) {
        const int64_t t = feedNowMs();
        if (st.hooks.tickers && (!polledOnce || t - lastPoll >= tickerPollMs)) {
            polledOnce = true;
            lastPoll = t;
            // A poll that throws is skipped like a failed one; the streams go on.
            runGuarded("тикеры потока сделок", [&] {
                const Tickers24 tick = st.hooks.tickers(st.market);
                const int64_t now = systemNowMs();
                for (const auto& [symbol, k] : tick) {
                    const auto it = tables->rows.find(symbol);
                    if (it != tables->rows.end())
                        st.sink->addPrice(it->second, now, k.last, tables->quoteUsd(it->second));
                }
            });
        }
        if (st.wanted.load()) feedSleepMs(tickerStepMs);
    }
    {
        std::lock_guard lock(st.socketsMu);
        for (WebSocket* ws : st.sockets) ws->close();
    }
    for (std::thread& c : conns) c.join();
}

void scanPoll(const std::shared_ptr<ScanState>& sp) {
    ScanState& st = *sp;
    while (st.wanted.load()) {
        const int64_t t0 = feedNowMs();
        if (st.hooks.tickers) {
            runGuarded("опрос тикеров сканера", [&] {
                const Tickers24 tick = st.hooks.tickers(st.market);
                const std::vector<SymbolInfo> rows = marketRows(st.market);
                if (!tick.empty()) st.sink->addTickers(st.market, systemNowMs(), tick, rows);
            });
        }
        while (st.wanted.load() && feedNowMs() - t0 < scanPollMs) feedSleepMs(stepMs);
    }
}

}  // namespace

MarketScan::MarketScan(Exch market, std::shared_ptr<TradeSink> sink, ScanHooks hooks)
    : state_(std::make_shared<ScanState>()) {
    state_->market = market;
    state_->polled = market >= 0 && market < marketCount && !tradeStreamNet(market);
    state_->sink = std::move(sink);
    state_->hooks = std::move(hooks);
}

MarketScan::~MarketScan() { state_->wanted.store(false); }

void MarketScan::want(bool on) { state_->wanted.store(on); }

bool MarketScan::start() {
    ScanState& st = *state_;
    if (st.market < 0 || st.market >= marketCount || !st.sink || !st.wanted.load()) return false;
    bool expected = false;
    if (!st.started.compare_exchange_strong(expected, true)) return false;
    startDetached([sp = state_] {
        runGuarded(sp->polled ? "опрос тикеров сканера" : "потоки сделок сканера", [&] {
            if (sp->polled) {
                scanPoll(sp);
            } else {
                tradeStreams(sp);
            }
        });
        sp->started.store(false);
    });
    return true;
}

bool MarketScan::running() const { return state_->started.load(); }

bool MarketScan::polled() const { return state_->polled; }
