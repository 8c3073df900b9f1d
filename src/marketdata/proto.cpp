#include "marketdata/proto.h"

#include "core/market.h"

Proto::~Proto() = default;
bool Proto::prepare(int, SockSpec&, const ProtoGet&, const ProtoPost&) { return true; }
void Proto::onOpen(int, Market&) {}
std::string Proto::pingText(int) { return {}; }
bool Proto::wantsSnapshot() { return false; }
SnapReq Proto::snapshotUrl(Market&) { return {}; }
bool Proto::applySnapshot(const std::string&, Market&) { return true; }
int32_t Proto::refreshMs() { return 0; }
SnapReq Proto::refreshUrl(Market& m) { return snapshotUrl(m); }
SnapReq Proto::quickUrl(Market&) { return {}; }
void Proto::snapshotBegin() {}
void Proto::snapshotEnd() {}
bool Proto::streamReady() { return true; }
bool Proto::resubscribe(Market&, std::vector<std::string>&) { return false; }

std::unique_ptr<Proto> makeProto(int market) {
    if (market < 0 || market > 25) return nullptr;
    // FIXME: no exchange protocol is built yet. Missing: BinanceProto (0, 1,
    // 18, 19), BybitProto (2, 3), HyperProto (4, 5), OkxProto (6, 7),
    // BitgetProto (8, 9), GateFutProto (10), GateSpotProto (11), MexcFutProto
    // (12), MexcSpotProto (13), BingxProto (14, 15), KucoinProto (16, 17),
    // LighterProto (20, 21), KrakenProto (22), HtxProto (23, 24),
    // PoloniexProto (25), each with the settings of its row.
    return nullptr;
}
