// Market data of Hyperliquid perpetuals and spot. Every "l2Book" message is a
// whole book of limited depth; one coin is followed on five books at once (full
// precision, 4, 3 and 2 significant figures, and the "fast" full-precision
// book) plus the best bid and offer, and after each message the market's book
// is rebuilt from them: fine levels near the price, coarser ones beyond what
// the finer books cover. Frames arrive through HyperFeed with the index of the
// socket kind they came on (see hyper_hub.h).
// One instance per market, owned by its feed; called under the feed mutex.
#pragma once
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/markets.h"
#include "marketdata/proto.h"
#include "marketdata/proto_log.h"

// One subscription text: {"method":M,"subscription":{"type":T,"coin":C}}, with
// "nSigFigs" only when sigFigs is not 0 and "fast":true only when fast is set.
std::string hyperSubText(const std::string& method, const std::string& type, const std::string& coin,
                         int32_t sigFigs, bool fast);
// The "subscribe" text of a stream of the coin.
inline std::string hyperSubJson(const std::string& type, const std::string& coin, int32_t sigFigs = 0) {
    return hyperSubText("subscribe", type, coin, sigFigs, false);
}

class HyperProto final : public Proto {
public:
    static constexpr int bookCount = 5;         // records 0..4
    static constexpr int fastBook = 4;
    static constexpr int32_t pingEveryMs = 30000;
    static constexpr double bucketTolerance = 1e-9;
    // Significant figures of book records 0..3 (0: full precision).
    static constexpr std::array<int32_t, 4> sigFigs{0, 4, 3, 2};

    using Levels = std::vector<std::pair<double, double>>;   // (price, size), best first
    struct Book {
        Levels bids;
        Levels asks;
        int64_t timeMs = 0;
        bool valid = false;
    };
    struct Bbo {
        double bidPx = NAN, bidSz = NAN, askPx = NAN, askSz = NAN;
        int64_t timeMs = 0;
    };

    explicit HyperProto(Exch market);
    ~HyperProto() override;

    std::vector<SockSpec> sockSpecs(Market& m) override;
    void onOpen(int sock, Market& m) override;
    // Always true: every message is a whole book.
    bool onMessage(int sock, const char* data, std::size_t len, Market& m,
                   std::vector<std::string>& replies) override;

    const Exch market;                          // HLF or HLS
    std::array<Book, bookCount> books;          // guarded by the market's mutex
    Bbo bbo;                                    // guarded by the market's mutex

private:
    void rebuild(Market& m);                    // market mutex held
    ProtoLog log_;
};
