// Market data of OKX futures and spot: the "books" channel streams one full
// snapshot and then updates chained by sequence ids, the "trades" channel the
// tape, both on the public socket. No REST snapshot; a break in the chain
// resyncs the socket, and the new subscription brings a fresh snapshot. Each
// book message carries the checksum of the exchange's 25 best levels a side,
// checked against the levels as written: a damaged update resyncs as well.
// One instance per market, owned by its feed; called under the feed mutex.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/markets.h"
#include "marketdata/diff_proto.h"
#include "marketdata/proto.h"
#include "marketdata/proto_log.h"

// The book as OKX wrote its levels, kept for the checksum: the exchange sums
// its own texts ("30244", "0.08"), which a price or size read into a double
// no longer gives back. Owned by its OkxProto (or a benchmark's generator).
class OkxBookText {
public:
    static constexpr int checkedLevels = 25;

    void clear();
    // One side's raw text, `[["px","sz",...],...]`; a size of 0 removes the
    // price. False, with nothing applied, for a level without two values.
    bool apply(std::string_view side, bool bid);
    // CRC32 as a signed 32-bit integer of "bid1px:bid1sz:ask1px:ask1sz:bid2px:..."
    // over the 25 best levels a side; once one side runs out the other goes on alone.
    int32_t checksum() const;

private:
    struct Level {
        std::string px, sz;
    };
    std::map<double, Level, std::greater<double>> bids_;
    std::map<double, Level> asks_;
    std::vector<std::pair<double, Level>> pending_;   // a side being read, reused
    std::string text_;                                // the checksum's text, reused
};

// CRC32 (zlib's) of a text, as OKX signs it: the 32 bits read as a signed integer.
int32_t okxCrc(std::string_view text);

class OkxProto final : public Proto {
public:
    static constexpr int32_t pingEveryMs = 25000;

    explicit OkxProto(Exch market);   // OKF or OKS
    ~OkxProto() override;

    std::vector<SockSpec> sockSpecs(Market& m) override;
    void onOpen(int sock, Market& m) override;
    // False when an update does not continue the book or a level does not
    // read: the feed resyncs.
    bool onMessage(int sock, const char* data, std::size_t len, Market& m,
                   std::vector<std::string>& replies) override;

    const Exch market;
    int64_t lastSeq = -1;   // "seqId" of the last applied book message; -1: updates wait for a snapshot

private:
    // A "books" frame read straight from its text; false for every other
    // frame, which the tree reader then answers as it always did.
    bool onBookText(const char* data, std::size_t len, Market& m, bool& ok);
    // The levels' texts and the message's checksum after the book took a
    // message (the snapshot flag clears them first); false, with one feed-log
    // line, when the sum does not match. A sum of 0 or none is not checked:
    // the exchange has been seen to send 0 where it sums nothing.
    bool checkSum(bool snapshot, std::string_view bids, std::string_view asks, bool hasSum, int64_t sum, Market& m);

    ProtoLog log_;
    OkxBookText texts_;
    std::vector<BookLevel> bids_, asks_;   // the levels of the frame being read, reused
};
