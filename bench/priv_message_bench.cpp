// Times one Binance futures "ORDER_TRADE_UPDATE" frame through the private
// stream's message path (log count spent, the listen-key stream's handler,
// the parser into the socket-fed account state) against J::parse of the same
// frame alone in the same run. Targets: under 5 us and at most 2x the parse.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "accounts/priv_sockets.h"
#include "accounts/priv_stream.h"
#include "core/json.h"
#include "core/markets.h"
#include "net/websocket.h"

namespace {

volatile std::size_t sink;

// Median over rounds of the time per call, in ns.
template <class F>
double nsPerCall(F&& f, int callsPerRound) {
    std::vector<double> rounds;
    for (int r = 0; r < 9; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < callsPerRound; ++i) f(i);
        const auto t1 = std::chrono::steady_clock::now();
        rounds.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / callsPerRound);
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

// A documented futures order update: a partial fill of a limit buy.
const std::string frame =
    R"({"e":"ORDER_TRADE_UPDATE","E":1568879465651,"T":1568879465650,"o":{"s":"BTCUSDT","c":"vd12345678",)"
    R"("S":"BUY","o":"LIMIT","f":"GTC","q":"0.500","p":"101234.5","ap":"101234.5","sp":"0","x":"TRADE",)"
    R"("X":"PARTIALLY_FILLED","i":8886774,"l":"0.100","z":"0.100","L":"101234.5","N":"USDT","n":"2.0246",)"
    R"("T":1568879465650,"t":123456,"b":"0","a":"0","m":true,"R":false,"wt":"CONTRACT_PRICE","ot":"LIMIT",)"
    R"("ps":"BOTH","cp":false,"rp":"0","pP":false,"si":0,"ss":0,"V":"NONE","pm":"NONE","gtd":0}})";

}  // namespace

int main() {
    Exch bnf = -1;
    parseMarket("BNF", bnf);
    PrivEnv& env = privEnv();
    int events = 0;
    env.onAccountEvent = [&](Exch) { ++events; };
    env.log = [](const std::string&, bool) {};
    env.journal = [](const std::string&, bool, bool) {};

    PrivStream::Recv r;
    r.stream = std::make_shared<PrivStream>(bnf);
    r.ws = std::make_shared<WebSocket>();
    r.cycle = std::make_shared<PrivStream::Cycle>();
    r.sock.logCount = 0;
    r.sock.handler = [bnf](std::string_view text, const PrivSock::Send&, std::string& note) {
        return binanceListenKeyHandler(bnf, text, note);
    };

    const double parse = nsPerCall([&](int) { sink = J::parse(frame).size(); }, 20000);
    const double path = nsPerCall([&](int) { privMessage(r, frame.data(), frame.size()); }, 20000);
    sink = static_cast<std::size_t>(events);
    std::printf("J::parse of the frame            %8.0f ns\n", parse);
    std::printf("message path into the model      %8.0f ns  ratio %5.2f  (targets <= 2 and < 5000 ns: %s)\n", path,
                path / parse, path / parse <= 2 && path < 5000 ? "met" : "MISSED");
    return 0;
}
