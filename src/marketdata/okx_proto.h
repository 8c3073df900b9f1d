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
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/markets.h"
#include "marketdata/diff_proto.h"
#include "marketdata/proto.h"
#include "marketdata/proto_log.h"

// The levels' texts as OKX wrote them, kept for the checksum: the exchange
// sums its own texts ("30244", "0.08"), which a price or size read into a
// double no longer gives back. Keyed by price; the book's own sides give the
// order. Owned by its OkxProto (or a benchmark's generator).
class OkxBookText {
public:
    static constexpr int checkedLevels = 25;

    void clear();
    // One side's raw text, `[["px","sz",...],...]`; a size of 0 removes the
    // price. False, with nothing applied, for a level without two values.
    // `read`: the same side's levels as the book read them, in order, whose
    // numbers are then taken instead of reading the texts once more.
    bool apply(std::string_view side, bool bid, const std::vector<std::pair<double, double>>* read = nullptr);
    // CRC32 as a signed 32-bit integer of "bid1px:bid1sz:ask1px:ask1sz:bid2px:..."
    // over the 25 best levels a side of the book; once one side runs out the
    // other goes on alone. Empty when a level of the book has no text here.
    std::optional<int32_t> checksum(const std::map<double, double, std::greater<double>>& bids,
                                    const std::map<double, double>& asks) const;

    // "px:sz" of one level, kept inline: a book holds hundreds.
    struct Text {
        static constexpr std::size_t maxBytes = 46;
        std::uint8_t size = 0;
        char bytes[maxBytes + 1];
        std::string_view view() const { return {bytes, size}; }
    };

private:
    struct PriceHash {
        std::size_t operator()(double price) const noexcept;
    };
    using Texts = std::unordered_map<double, Text, PriceHash>;
    Texts bids_, asks_;
    std::vector<std::pair<double, Text>> pending_;   // a side being read, reused
    mutable std::string text_;                        // the checksum's text, reused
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
    // message (the snapshot flag clears them first; the levels are those it
    // changed); false, with one feed-log line, when the sum does not match.
    // A sum of 0 or none is not checked: the exchange has been seen to send 0
    // where it sums nothing.
    bool checkSum(bool snapshot, std::string_view bidText, std::string_view askText,
                  const std::vector<BookLevel>& bids, const std::vector<BookLevel>& asks, bool hasSum, int64_t sum,
                  Market& m);

    ProtoLog log_;
    OkxBookText texts_;
    // The sum of the 25 best levels a side as last computed; a message that
    // changes none of them must carry it again (most change deeper levels).
    std::optional<int32_t> lastSum_;
    std::vector<BookLevel> bids_, asks_;   // the levels of the frame being read, reused
};
