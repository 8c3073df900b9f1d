// Market data of Lighter perpetuals (LTF) and spot (LTS): one read-only
// socket per market carries the "order_book/ID" channel, a full book after
// each subscription and then updates chained by nonces, and the "trade/ID"
// channel. No REST snapshot: an update that does not continue the chain is
// answered by unsubscribing and subscribing the book channel again on the
// same socket, which brings a new full book. Owned by the market's feed;
// called under the feed mutex.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "marketdata/proto.h"
#include "marketdata/proto_log.h"

// {"type":VERB,"channel":CHANNEL}
std::string lighterChannelText(std::string_view verb, std::string_view channel);

// f(element) for each execution of a trade message: every element of
// "trades", then every one of "liquidation_trades" (a liquidation is an
// execution too) whose "trade_id" is not among the former.
template <class F>
void eachLighterTrade(const J& msg, F&& f) {
    std::vector<long long> ids;
    const J& trades = msg.get("trades");
    if (trades.kind == J::arrKind) {
        for (const J& e : trades.items) {
            if (e.has("trade_id")) ids.push_back(e.get("trade_id").int64());
            f(e);
        }
    }
    const J& liquidations = msg.get("liquidation_trades");
    if (liquidations.kind != J::arrKind) return;
    for (const J& e : liquidations.items) {
        if (e.has("trade_id") && std::find(ids.begin(), ids.end(), e.get("trade_id").int64()) != ids.end()) continue;
        f(e);
    }
}

class LighterProto final : public Proto {
public:
    static constexpr int32_t pingEveryMs = 5000;

    explicit LighterProto(int market);   // LTF or LTS
    ~LighterProto() override;

    std::vector<SockSpec> sockSpecs(Market& m) override;
    void onOpen(int sock, Market& m) override;
    // Always true; a broken chain appends the unsubscribe and subscribe texts.
    bool onMessage(int sock, const char* data, std::size_t len, Market& m,
                   std::vector<std::string>& replies) override;

    int64_t lastNonce = -1;   // "nonce" of the last applied book message; -1: no full book held

private:
    void askFullBook(const std::string& channel, std::vector<std::string>& replies);

    int market_;
    ProtoLog log_;
};
