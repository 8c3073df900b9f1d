// One Binance futures "ORDER_TRADE_UPDATE" push of a partial fill (the
// exchange's documented frame written compact, about 490 bytes) parsed and
// handed to sparse::binance, which writes the order and the fill into the
// socket-fed account state of a listed symbol, beside a baseline of the same
// run: J::parse of the same frames alone. The frames differ in their trade
// time, so each fill is new and the symbol's fill list stays full (200). Prints nanoseconds per frame and the ratio; a
// benchmark: it never fails on speed. Targets: under 5 µs and at most 2x the
// baseline.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "accounts/fast_model.h"
#include "accounts/priv_parsers.h"
#include "core/json.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int passes = 50000;
constexpr int frameCount = 250;   // more than the 200 fills a symbol keeps

const char frame[] =
    R"({"e":"ORDER_TRADE_UPDATE","T":1568879465651,"E":1568879465651,"o":{"s":"BTCUSDT","c":"TEST","S":"BUY",)"
    R"("o":"LIMIT","f":"GTC","q":"0.002","p":"7100.50","ap":"7100.50","sp":"0","x":"TRADE","X":"PARTIALLY_FILLED",)"
    R"("i":8886774,"l":"0.001","z":"0.001","L":"7100.50","N":"USDT","n":"0.01000000","T":1568879465@@@,)"
    R"("t":12345678,"b":"0","a":"0","m":true,"R":false,"wt":"CONTRACT_PRICE","ot":"LIMIT","ps":"LONG","cp":false,)"
    R"("AP":"0","cr":"0","pP":false,"si":0,"ss":0,"rp":"12.34","V":"EXPIRE_TAKER"}})";

double nsSince(Clock::time_point t0, int n) {
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / n;
}

}  // namespace

int main() {
    Exch bnf = 0;
    parseMarket("BNF", bnf);
    FastModel& f = fastModel();
    f.streamUp[bnf] = f.ordersOk[bnf] = f.positionsOk[bnf] = true;
    f.reconcile(bnf, "BTCUSDT", {}, 1'700'000'000'000);
    std::vector<std::string> texts;
    for (int i = 0; i < frameCount; ++i) {
        std::string t(frame);
        char digits[8];
        std::snprintf(digits, sizeof digits, "%03d", i);
        t.replace(t.find("@@@"), 3, digits);
        texts.push_back(t);
    }
    const std::string& text = texts[0];

    std::size_t kept = 0;
    auto t0 = Clock::now();
    for (int i = 0; i < passes; ++i) kept += J::parse(texts[i % frameCount]).size();
    const double parseNs = nsSince(t0, passes);

    t0 = Clock::now();
    for (int i = 0; i < passes; ++i) sparse::binance(bnf, J::parse(texts[i % frameCount]));
    const double fullNs = nsSince(t0, passes);

    std::vector<UOrder> orders;
    const bool listed = f.hasRecent(bnf, "BTCUSDT", orders);
    std::printf("private parser, one %zu-byte ORDER_TRADE_UPDATE frame (%zu fields; %zu order(s) listed: %s; "
                "%zu fills kept)\n",
                text.size(), kept / passes, orders.size(), listed ? "yes" : "no",
                f.fillsOf(bnf, "BTCUSDT", 0).size());
    std::printf("  baseline J::parse alone          %8.0f ns\n", parseNs);
    std::printf("  J::parse + sparse::binance       %8.0f ns  (%.2fx the baseline; target under 5000 ns and 2x)\n",
                fullNs, fullNs / parseNs);
    return 0;
}
