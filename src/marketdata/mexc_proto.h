// MEXC market data: contract futures over JSON frames (MexcFutProto; each
// book version must be the previous + 1, a full REST re-read every 30 s
// merges in the deeper levels) and spot with Protocol Buffers data frames
// (MexcSpotProto; versions must continue). Owned by the market's feed; stateful slots run under the
// feed mutex.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/market.h"
#include "marketdata/diff_proto.h"
#include "marketdata/proto_log.h"

constexpr int32_t mexcFutPingMs = 15000;
constexpr int32_t mexcSpotPingMs = 20000;
constexpr int32_t mexcFutRefreshMs = 30000;

// Fields of the spot push wrapper and its messages.
constexpr uint32_t mexcPbDepth = 313;   // aggregated depth: asks 1, bids 2, first version 4, last 5
constexpr uint32_t mexcPbDeals = 314;   // aggregated deals: deal 1 (price 1, qty 2, type 3, time 4)

// The deals of one aggregated-deals message (field mexcPbDeals of the push
// wrapper), appended to `out` in order; a deal cut short is left out. False
// when anything of the message was cut short.
bool readMexcDeals(const uint8_t* data, std::size_t len, std::vector<Trade>& out);

class MexcFutProto : public DiffProto {
public:
    explicit MexcFutProto(int market);
    std::vector<SockSpec> sockSpecs(Market& m) override;
    SnapReq snapshotUrl(Market& m) override;
    SnapReq quickUrl(Market& m) override;
    bool applySnapshot(const std::string& body, Market& m) override;
    bool streamReady() override { return true; }
    bool onMessage(int sock, const char* data, std::size_t len, Market& m,
                   std::vector<std::string>& replies) override;

private:
    int market_;
    ProtoLog log_;
};

class MexcSpotProto : public DiffProto {
public:
    explicit MexcSpotProto(int market);
    std::vector<SockSpec> sockSpecs(Market& m) override;
    SnapReq snapshotUrl(Market& m) override;
    SnapReq quickUrl(Market& m) override;
    bool applySnapshot(const std::string& body, Market& m) override;
    bool streamReady() override { return true; }
    bool onMessage(int sock, const char* data, std::size_t len, Market& m,
                   std::vector<std::string>& replies) override;

private:
    bool onDepth(const uint8_t* data, std::size_t len, bool cut, Market& m);
    void onDeals(const uint8_t* data, std::size_t len, bool cut, Market& m);
    int market_;
    ProtoLog log_;
};
