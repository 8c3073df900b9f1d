// KuCoin market data for futures (KCF) and spot (KCS): numbered book changes
// stitched to REST snapshots, and the trade channel of the same socket. The
// socket's host and path come with a public connection token that prepare()
// fetches before each connect (one token per REST host, cached for ten
// minutes by all KuCoin feeds). Owned by the market's feed; stateful slots run
// under the feed mutex; the token cache has its own mutex.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "marketdata/diff_proto.h"
#include "marketdata/proto_log.h"

constexpr int32_t kucoinPingMs = 18000;        // until the token's reply names its own
constexpr int32_t kucoinRefreshMs = 3000;
constexpr int64_t kucoinTokenKeepMs = 600000;

class KucoinProto : public DiffProto {
public:
    KucoinProto(int market, bool spot);
    std::vector<SockSpec> sockSpecs(Market& m) override;
    // Host, path and ping period of the socket from a token; only `post` is used.
    bool prepare(int sock, SockSpec& sockSpec, const ProtoGet& get, const ProtoPost& post) override;
    SnapReq snapshotUrl(Market& m) override;
    bool applySnapshot(const std::string& body, Market& m) override;
    bool streamReady() override { return true; }
    bool onMessage(int sock, const char* data, std::size_t len, Market& m,
                   std::vector<std::string>& replies) override;

    const bool spot;
    const std::string restHost;

private:
    // A spot book change read straight from the frame text; false for every
    // other frame, which the tree reader then answers as it always did.
    bool onChangeText(const char* data, std::size_t len, Market& m, bool& ok);
    // The same for a futures change ("price,side,size" in contracts).
    bool onFuturesChangeText(const char* data, std::size_t len, Market& m, bool& ok);

    int market_;
    ProtoLog log_;
};

// Tests: forgets every cached token.
void kucoinForgetTokens();
// Host, path (from the first "/", else "/") and port (443 unless the host
// names one) of an instance server's "wss://" endpoint; false for any other
// text or an empty host.
bool kucoinEndpoint(const std::string& endpoint, std::string& host, std::string& path, int& port);
