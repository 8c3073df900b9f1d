// One Kraken "executions" update of 10 elements (five orders each with its
// trade, about 3 KB compact) through the Kraken stream's handler: parsed,
// its trades into the fill store, the orders completed from the order cache
// and written with their fills into the socket-fed state of two listed pairs.
// The frames differ in their trade times, so each trade is new and the
// store's pair lists stay full (500). Baseline in the same alternating
// rounds: J::parse of the same frames alone. Prints nanoseconds per frame and
// the ratio; a benchmark: it never fails on speed. Target: under 20 µs.
#include <cstdio>
#include <string>
#include <vector>

#include "accounts/fast_model.h"
#include "accounts/priv_sockets.h"
#include "core/json.h"
#include "core/symbols.h"
#include "paired_timing.h"
#include "venues/kraken_fills.h"

namespace {

constexpr int frameCount = 400;

std::string frame(int n) {
    std::string data;
    for (int i = 0; i < 5; ++i) {
        const std::string id = "O" + std::to_string(n % 50) + "-BENCH-" + std::to_string(i);
        const char* pair = i % 2 ? "ETH/USD" : "BTC/USD";
        char stamp[40];
        std::snprintf(stamp, sizeof stamp, "2023-09-22T10:%02d:%02d.%06dZ", n / 60 % 60, n % 60, i * 1000);
        data += std::string(data.empty() ? "" : ",") + R"({"order_id":")" + id + R"(","symbol":")" + pair +
                R"(","order_qty":0.5,"cum_cost":0.0,"time_in_force":"GTC","exec_type":"new","side":"buy",)"
                R"("order_type":"limit","limit_price_type":"static","limit_price":26500.0,"stop_price":0.0,)"
                R"("order_status":"new","fee_usd_equiv":0.0,"fee_ccy_pref":"fciq","timestamp":")" + stamp + R"("},)";
        data += R"({"order_id":")" + id + R"(","exec_id":"TXJZ4X-JV6UX-HB3CCT","exec_type":"trade","trade_id":)" +
                std::to_string(n * 10 + i) + R"(,"symbol":")" + pair +
                R"(","side":"buy","last_qty":0.1,"last_price":26500.0,"liquidity_ind":"m","cost":2650.0,)"
                R"("order_status":"partially_filled","order_type":"limit","cum_qty":0.1,"timestamp":")" + stamp +
                R"(","fee_usd_equiv":0.4,"fees":[{"asset":"USD","qty":0.4}]})";
    }
    return R"({"channel":"executions","type":"update","data":[)" + data + R"(],"sequence":)" + std::to_string(n) + "}";
}

}  // namespace

int main() {
    Exch krs = 0;
    parseMarket("KRS", krs);
    krakenPairHook = [](const std::string& pair) {
        return pair == "BTC/USD" ? std::string("XBTUSD") : pair == "ETH/USD" ? std::string("ETHUSD") : std::string();
    };
    FastModel& f = fastModel();
    f.streamUp[krs] = f.ordersOk[krs] = f.positionsOk[krs] = true;
    f.reconcile(krs, "XBTUSD", {}, 1'700'000'000'000);
    f.reconcile(krs, "ETHUSD", {}, 1'700'000'000'000);
    std::vector<std::string> texts;
    for (int i = 0; i < frameCount; ++i) texts.push_back(frame(i));
    // Fill the store's lists first, as a stream that ran a while has them.
    std::string note;
    const PrivSock::Send send = [](const std::string&) {};
    for (const std::string& t : texts) krakenPrivHandler(krs, t, send, note);

    std::size_t kept = 0;
    int verdicts = 0;
    const Paired p = timePaired([&](int i) { kept += J::parse(texts[i % frameCount]).size(); },
                                [&](int i) { verdicts += krakenPrivHandler(krs, texts[i % frameCount], send, note); },
                                4000);
    std::printf("Kraken executions update, 10 elements, %zu bytes (%d updates told; %zu + %zu fills stored)\n",
                texts[0].size(), verdicts, krakenStoredFills("BTC/USD", 0).size(),
                krakenStoredFills("ETH/USD", 0).size());
    std::printf("  baseline J::parse alone          %8.0f ns\n", p.base);
    std::printf("  krakenPrivHandler                %8.0f ns  (%.2fx the baseline; target under 20000 ns)\n", p.work,
                p.ratio);
    return kept == 0;
}
