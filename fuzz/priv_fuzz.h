// What the private side reads from an exchange is hostile input: a private
// stream's frames into the socket-fed account state, and the connectors' REST
// replies (orders, positions, balances, batch and cancel answers) and
// order-socket replies. A target reads its input as
//   byte 0   the route: one of the target's private streams or connectors
//   byte 1   for a connector, the request made (% restOps)
//   byte 2   for a connector, its details: bit 0 buy, bit 1 reduce-only,
//            bit 2 the order a stop, bits 3-5 the kind of order id, bit 6
//            the connector has its order sockets
//   rest     frames of the stream in order, or the connector's replies (REST
//            and order socket alike) in the order of its requests (the last
//            one repeats), parted by
//            "\n--\n"; a reply that begins with "#" and three digits has
//            that HTTP status (else 200), and the status "#000" is a lost
//            reply (on an order socket: no answer in time)
// A refusal the connector raises (LiveError) is a result; any other
// exception, a sanitizer report or a hang is a fault.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "accounts/fast_model.h"
#include "accounts/priv_parsers.h"
#include "accounts/priv_sockets.h"
#include "core/data_folder.h"
#include "core/format.h"
#include "core/json.h"
#include "core/markets.h"
#include "core/symbols.h"
#include "net/clock.h"
#include "net/order_pacer.h"
#include "net/ws_rpc.h"
#include "venues/signer_proc.h"
#include "venues/venue.h"

namespace privfuzz {

constexpr std::size_t headBytes = 3;

// The frames or replies of an input (bytes from headBytes on), never none.
inline std::vector<std::string> parts(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> out;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    constexpr std::string_view sep = "\n--\n";
    std::size_t from = 0;
    while (out.size() < 16) {
        const std::size_t at = all.find(sep, from);
        if (at == std::string_view::npos) break;
        out.emplace_back(all.substr(from, at - from));
        from = at + sep.size();
    }
    out.emplace_back(all.substr(from));
    return out;
}

inline Exch market(const char* code) {
    Exch m = 0;
    parseMarket(code, m);
    return m;
}

// The fake exchange every connector talks to: the replies of the running
// input in order (but for the requests a target answers itself: the
// exchange's instrument lists a connector needs before it reads a reply of
// the input), a clock that moves on with every request and every sleep
// (so a connector's waits end), and a fixed answer of the signer child.
struct Rig {
    using Canned = std::function<std::optional<std::string>(const std::string& url, const std::string& body)>;
    std::mutex mu;
    std::vector<std::string> replies;
    std::size_t served = 0;
    Canned canned;
    std::atomic<std::int64_t> now{1700000000000};

    static Rig& get() {
        static Rig rig;
        return rig;
    }

    void serve(std::vector<std::string> list, Canned answers = {}) {
        std::lock_guard lock(mu);
        replies = std::move(list);
        served = 0;
        canned = std::move(answers);
    }
    HttpReply next(const std::string& url, const std::string& body) {
        std::lock_guard lock(mu);
        if (canned)
            if (std::optional<std::string> reply = canned(url, body)) return {200, *reply};
        if (replies.empty()) return {200, "{}"};
        const std::size_t i = served < replies.size() ? served : replies.size() - 1;
        ++served;
        const std::string& r = replies[i];
        if (r.size() >= 4 && r[0] == '#' && isDigit(r[1]) && isDigit(r[2]) && isDigit(r[3]))
            return {(r[1] - '0') * 100 + (r[2] - '0') * 10 + (r[3] - '0'), r.substr(4)};
        return {200, r};
    }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
};

// The instrument each market's input is about, as the catalogue lists it
// (futures in contracts where the exchange counts them).
struct Row {
    const char* code;
    const char* symbol;
    const char* base;
    const char* quote;
    double multiplier;
};
inline constexpr Row rows[] = {
    {"BNF", "BTCUSDT", "BTC", "USDT", 1},        {"BNS", "BTCUSDT", "BTC", "USDT", 1},
    {"ASF", "BTCUSDT", "BTC", "USDT", 1},        {"ASS", "BTCUSDT", "BTC", "USDT", 1},
    {"BXF", "BTC-USDT", "BTC", "USDT", 1},       {"BXS", "BTC-USDT", "BTC", "USDT", 1},
    {"BYF", "BTCUSDT", "BTC", "USDT", 1},        {"BYS", "BTCUSDT", "BTC", "USDT", 1},
    {"OKF", "BTC-USDT-SWAP", "BTC", "USDT", 0.01}, {"OKS", "BTC-USDT", "BTC", "USDT", 1},
    {"BGF", "BTCUSDT", "BTC", "USDT", 1},        {"BGS", "BTCUSDT", "BTC", "USDT", 1},
    {"GTF", "BTC_USDT", "BTC", "USDT", 0.0001},  {"GTS", "BTC_USDT", "BTC", "USDT", 1},
    {"MXF", "BTC_USDT", "BTC", "USDT", 0.0001},  {"MXS", "BTCUSDT", "BTC", "USDT", 1},
    {"KCF", "XBTUSDTM", "XBT", "USDT", 0.001},   {"KCS", "BTC-USDT", "BTC", "USDT", 1},
    {"HXF", "BTC-USDT", "BTC", "USDT", 0.001},   {"HXS", "btcusdt", "BTC", "USDT", 1},
    {"KRS", "BTCUSD", "BTC", "USD", 1},          {"PLS", "BTC_USDT", "BTC", "USDT", 1},
    {"HLF", "BTC", "BTC", "USDC", 1},            {"HLS", "@107", "HYPE", "USDC", 1},
    {"LTF", "1", "BTC", "USDC", 1},              {"LTS", "2048", "ETH", "USDC", 1},
};

inline SymbolInfo symbolOf(Exch m) {
    SymbolInfo s;
    s.market = m;
    for (const Row& r : rows)
        if (market(r.code) == m) {
            s.symbol = r.symbol;
            s.base = r.base;
            s.quote = r.quote;
            s.multiplier = r.multiplier;
        }
    s.tick = 0.1;
    s.step = 0.001;
    s.minQty = 0.001;
    s.lastPrice = 30000;
    return s;
}

// Once per process: the hooks above, the catalogue of the rows above, a data folder of the run's own
// (VD_DATA_DIR, else one in the temp folder), the model's hooks silenced.
inline void setUp() {
    static const bool done = [] {
        if (dataDirOverride().empty()) {
            const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vd-priv-fuzz";
            std::error_code ec;
            std::filesystem::create_directories(dir, ec);
            setDataDirOverride(toWide(dir.string()));
        }
        Rig& rig = Rig::get();
        systemMsHook = [&rig] { return rig.now.fetch_add(3); };
        restSleepHook = [&rig](std::int64_t ms) { rig.now.fetch_add(ms > 0 ? ms : 1); };
        // The order pacer waits on the rig's clock: a wait for the exchange's
        // window takes no real time.
        OrderPacer::instance().useClock({[&rig] { return rig.now.load(); },
                                         [&rig](std::int64_t ms) { rig.now.fetch_add(ms > 0 ? ms : 1); }, {}});
        clockLogHook = [](const std::string&) {};
        restHook = [&rig](const std::string&, const std::string& url, const HttpHeaders&, const std::string& body,
                          const std::string&) {
            rig.now.fetch_add(20);
            return rig.next(url, body);
        };
        signerHook = [](const J& q) {
            const std::string op = q.get("op").str();
            if (op == "auth") return J::object({{"str", J("token")}});
            if (op == "init") return J::object({});
            return J::object({{"txType", J(14)}, {"txInfo", J(q.dump())}});
        };
        FastModel& fm = fastModel();
        fm.clock = [&rig] { return rig.now.load(); };
        fm.onLog = [](const std::string&) {};
        fm.onDeal = [](Exch, const std::string&, const StreamDeal&) {};
        installSymbolHooks();
        for (const Row& r : rows) replaceMarketRows(market(r.code), {symbolOf(market(r.code))});
        enableMarketFlags();
        installPrivParsers();
        return true;
    }();
    (void)done;
}

// Each input starts from an empty account state of its market.
inline void freshState(Exch m) {
    FastModel& fm = fastModel();
    fm.reset(m);
    fm.setStreamUp(m, true);
    {
        std::lock_guard lock(mexcPosHalves().mu);
        mexcPosHalves().bySymbol.clear();
    }
    std::lock_guard lock(krakenOrderCache().mu);
    krakenOrderCache().orders.clear();
}

// An order socket that answers with the input's next reply: "#000" is no
// answer in time, an empty reply a socket not logged in (the connector goes
// over REST). Each reply also goes through the connector's own readers of
// the channel's messages (login result, reply id), as the channel would.
class FakeOrderSocket : public lv::WsRpc {
public:
    explicit FakeOrderSocket(WsRpcSpec channel) : spec_(std::move(channel)) {
        if (spec_.login) (void)spec_.login();
    }
    std::string call(const std::string&, const std::string&, std::int32_t) override {
        const HttpReply r = Rig::get().next("wss://", "");
        if (r.status == 0) throw OutcomeUnknown(rpcTimeoutText(5000));
        const J msg = J::parse(r.body);
        if (spec_.onAuth) (void)spec_.onAuth(msg);
        if (spec_.replyId) (void)spec_.replyId(msg);
        return r.body;
    }

private:
    const WsRpcSpec spec_;
};

// The requests of a connector a route can make.
constexpr int restOps = 22;

// One request `op` of the connector on `s` with the details `how` (see the
// input above), its replies already served.
inline void rest(Venue& v, const SymbolInfo& s, std::uint8_t op, std::uint8_t how) {
    const int what = op % restOps;
    const bool buy = how & 1, reduce = (how & 2) != 0;
    static const char* const ids[] = {"123456789", "algo:42", "plan:43", "tpsl:44",
                                      "stop:45",   "price:46", "coi:47", "c-1"};
    UOrder o;
    o.id = ids[(how >> 3) & 7];
    o.buy = buy;
    o.price = 29000;
    o.qty = 0.01;
    o.stop = (how & 4) != 0;
    o.reduce = reduce;
    const int variant = how & 7;
    if (how & 64)
        wsRpcHooks() = [](const WsRpcSpec& channel) { return std::make_shared<FakeOrderSocket>(channel); };
    else
        wsRpcHooks() = nullptr;
    try {
        switch (what) {
        case 0: (void)v.balance(s.market); break;
        case 1: (void)v.position(s); break;
        case 2: (void)v.openOrders(s); break;
        case 3: v.limit(s, buy, 29000, 0.01, reduce); break;
        case 4: v.market(s, buy, 0.01, reduce, 30000); break;
        case 5: (void)v.stop(s, buy, 31000, 0.01, reduce, 30000); break;
        case 6: (void)v.placePositionStop(s, buy, 28000, 0.01, 30000); break;
        case 7: v.cancel(s, o); break;
        case 8: v.cancelAll(s); break;
        case 9: {
            UOrder other = o;
            other.id = "987654321";
            other.stop = !o.stop;
            v.cancelList(s, {o, other});
            break;
        }
        case 10: v.setLeverage(s, 1 + variant); break;
        case 11: (void)v.leverage(s); break;
        case 12: (void)v.maxLeverage(s); break;
        case 13: (void)v.priceLimit(s, buy, 30000); break;
        case 14: (void)v.positions(s.market); break;
        case 15: (void)v.allOpenOrders(s.market, {s}); break;
        case 16: (void)v.coinBalances(s.market); break;
        case 17: {
            std::vector<std::string> outIds, errors;
            v.placeBatch(s, {{buy, 29000, 0.01, reduce, "c1"}, {!buy, 31000, 0.02, false, ""}, {buy, 28000, 0.03, false, "c3"}},
                         outIds, errors);
            break;
        }
        case 18: {
            std::vector<std::string> outIds, errors;
            v.amendBatch(s, {{"123", "c1", buy, 29100, 0.01, reduce}, {"124", "", !buy, 30900, 0.02, false}}, outIds,
                         errors);
            break;
        }
        case 19: v.amend(s, o.id, "c1", buy, 29100, 0.02, reduce); break;
        case 20: v.cancelByClientId(s, "c1"); break;
        default: {
            // The private stream's REST steps (listen keys, socket tokens and
            // addresses) and its keep-alive.
            const PrivSpec plan = privSpec(&v, s.market);
            if (plan.keepAlive) plan.keepAlive();
            break;
        }
        }
    } catch (const LiveError&) {
    }
}

}  // namespace privfuzz
