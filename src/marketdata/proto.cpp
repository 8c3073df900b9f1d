/*
 * Supplies the behaviour a market protocol inherits by default, the step that puts a REST body
 * onto the book, and the factory that picks a protocol by market index. The defaults suit a
 * protocol that lives on its stream alone: no snapshot, a refresh period of 0 and empty requests,
 * which leaves sockSpecs and onMessage to write. loadSnapshot ties parseSnapshot to applyParsed,
 * and falls back to applySnapshot when nothing was read ahead.
 */
#include "marketdata/proto.h"

#include "core/market.h"
#include "marketdata/binance_proto.h"
#include "marketdata/bingx_proto.h"
#include "marketdata/bitget_proto.h"
#include "marketdata/bybit_proto.h"
#include "marketdata/gate_proto.h"
#include "marketdata/htx_proto.h"
#include "marketdata/hyper_proto.h"
#include "marketdata/kraken_proto.h"
#include "marketdata/kucoin_proto.h"
#include "marketdata/lighter_proto.h"
#include "marketdata/mexc_proto.h"
#include "marketdata/okx_proto.h"
#include "marketdata/poloniex_proto.h"

ParsedBook::~ParsedBook() = default;
Proto::~Proto() = default;
bool Proto::prepare(int, SockSpec&, const ProtoGet&, const ProtoPost&) { return true; }
void Proto::onOpen(int, Market&) {}
std::string Proto::pingText(int) { return {}; }
bool Proto::wantsSnapshot() { return false; }
SnapReq Proto::snapshotUrl(Market&) { return {}; }
bool Proto::applySnapshot(const std::string&, Market&) { return true; }
std::unique_ptr<ParsedBook> Proto::parseSnapshot(const std::string&) { return nullptr; }
// Must be overridden together with parseSnapshot: with this default, a body that was read ahead
// counts as unusable.
bool Proto::applyParsed(ParsedBook&, Market&) { return false; }
int32_t Proto::refreshMs() { return 0; }
// The call is virtual, so a protocol that overrides only snapshotUrl refreshes from the same
// request.
SnapReq Proto::refreshUrl(Market& m) { return snapshotUrl(m); }
SnapReq Proto::quickUrl(Market&) { return {}; }
void Proto::snapshotBegin() {}
void Proto::snapshotEnd() {}
bool Proto::streamReady() { return true; }
bool Proto::resubscribe(Market&, std::vector<std::string>&) { return false; }

bool loadSnapshot(Proto& proto, const std::string& body, std::mutex& feedMu, Market& m, Reseed reseed) {
    std::unique_ptr<ParsedBook> parsed = proto.parseSnapshot(body);
    // Declared after parsed, so the parsed book is freed once the mutex is released.
    std::lock_guard lock(feedMu);
    // Destroyed before the lock, so refreshing is false again before another thread can take the
    // mutex, even if applying throws.
    struct Refreshing {
        Proto& p;
        Refreshing(Proto& q, bool on) : p(q) { p.refreshing = on; }
        ~Refreshing() { p.refreshing = false; }
    } flag(proto, reseed == Reseed::Yes);
    return parsed ? proto.applyParsed(*parsed, m) : proto.applySnapshot(body, m);
}

std::unique_ptr<Proto> makeProto(int market) {
    // A new market needs this bound raised as well as a case: index 26 returns null here before
    // the switch.
    if (market < 0 || market > 25) return nullptr;
    switch (market) {
    case 0:
    case 1:
    case 18:
    case 19: return std::make_unique<BinanceProto>(market);
    case 2: return std::make_unique<BybitProto>(false);
    case 3: return std::make_unique<BybitProto>(true);
    case 4:
    case 5: return std::make_unique<HyperProto>(market);
    case 6:
    case 7: return std::make_unique<OkxProto>(market);
    case 8:
    case 9: return std::make_unique<BitgetProto>(market);
    case 10: return std::make_unique<GateFutProto>(market);
    case 11: return std::make_unique<GateSpotProto>(market);
    case 12: return std::make_unique<MexcFutProto>(market);
    case 13: return std::make_unique<MexcSpotProto>(market);
    case 14:
    case 15: return std::make_unique<BingxProto>(market);
    case 16: return std::make_unique<KucoinProto>(market, false);
    case 17: return std::make_unique<KucoinProto>(market, true);
    case 20:
    case 21: return std::make_unique<LighterProto>(market);
    case 22: return std::make_unique<KrakenProto>();
    case 23: return std::make_unique<HtxProto>(market, false);
    case 24: return std::make_unique<HtxProto>(market, true);
    case 25: return std::make_unique<PoloniexProto>();
    default: break;
    }
    return nullptr;
}
