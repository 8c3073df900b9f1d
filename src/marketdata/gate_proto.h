// Gate market data: the USDT futures book (numbered updates stitched to REST
// books, GateFutProto) and the spot book merged from three partial books of
// different depth (GateSpotProto). Owned by the market's feed; every slot that
// touches state runs under the feed mutex.
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "marketdata/diff_proto.h"
#include "marketdata/hashed_side.h"
#include "marketdata/proto_log.h"

constexpr int32_t gatePingMs = 3000;
constexpr int32_t gateRefreshMs = 3000;
// A spot book patched in place is still rebuilt whole at least this often.
constexpr int64_t gateMergeMaxAgeMs = 1000;

// {"time":S,"channel":C,"event":E,"payload":P}: `payload` is a JSON array
// text inserted as it is; the time is the wall clock in seconds.
std::string gateSubText(std::string_view channel, std::string_view payload, std::string_view event = "subscribe");
// (price "p", size "s" x mult) per element; NaN for what does not read.
std::vector<BookLevel> gateLevels(const J& levels, double mult);

class GateFutProto : public DiffProto {
public:
    explicit GateFutProto(int market);
    std::vector<SockSpec> sockSpecs(Market& m) override;
    std::string pingText(int sock) override;
    SnapReq snapshotUrl(Market& m) override;
    bool applySnapshot(const std::string& body, Market& m) override;
    SnapReq refreshUrl(Market& m) override;
    bool onMessage(int sock, const char* data, std::size_t len, Market& m,
                   std::vector<std::string>& replies) override;

private:
    SnapReq bookUrl(Market& m, const char* limit) const;
    // A book update read straight from the frame text; false for every
    // other frame, which the tree reader then answers as it always did.
    bool onBookText(const char* data, std::size_t len, Market& m, bool& ok);
    int market_;
    ProtoLog log_;
};

// One partial book of the spot market. Every level of a stream frame is
// written here before the market book, so the sides are hashed, not trees.
struct BookSrc {
    HashedSide<std::greater<double>> bids;
    HashedSide<std::less<double>> asks;
    int64_t lastId = -1;
    bool ready = false;
    double floor() const { return bids.empty() ? NAN : bids.lastPrice(); }
    double ceiling() const { return asks.empty() ? NAN : asks.lastPrice(); }
};

class GateSpotProto : public Proto {
public:
    static constexpr int srcCount = 3;   // 0: 50-level stream, 1: 400-level stream, 2: REST book

    explicit GateSpotProto(int market);
    std::vector<SockSpec> sockSpecs(Market& m) override;
    void onOpen(int sock, Market& m) override;
    std::string pingText(int sock) override;
    bool applySnapshot(const std::string& body, Market& m) override;
    // The 5000-level REST book is read without the feed mutex.
    std::unique_ptr<ParsedBook> parseSnapshot(const std::string& body) override;
    bool applyParsed(ParsedBook& book, Market& m) override;
    int32_t refreshMs() override { return gateRefreshMs; }
    SnapReq refreshUrl(Market& m) override;
    bool onMessage(int sock, const char* data, std::size_t len, Market& m,
                   std::vector<std::string>& replies) override;

    BookSrc sources[srcCount];
    bool merged = false;
    int64_t mergeMs = 0;      // wall clock of the last full rebuild, ms since 1970

    // Price bands the sources own: bids of source i lie in [bid[i + 1], bid[i]),
    // asks in (ask[i], ask[i + 1]]; a source not ready or empty owns nothing.
    struct Bands {
        double bid[srcCount + 1];
        double ask[srcCount + 1];
    };
    Bands bands() const;

private:
    // False for a level that does not read: the frame is used not at all and
    // the feed resyncs.
    bool onBook(const J& res, Market& m, std::vector<std::string>& replies);
    // One stream's book frame, its levels read: `name` the stream's name, U
    // and u its ids (-1 when the frame gives none).
    void onBookLevels(std::string_view name, int64_t U, int64_t u, bool full, Market& m,
                      std::vector<std::string>& replies);
    // A book frame read straight from the text into bids_ and asks_; false
    // for every other frame (and for one whose levels do not all read), which
    // the tree reader then answers as it always did.
    bool onBookText(const char* data, std::size_t len, Market& m, std::vector<std::string>& replies);
    void onTrade(const J& res, Market& m);
    // Rebuilds the market book from the ready sources; with m.mu held.
    void merge(Market& m);
    // After source `src` changed (bands were `before`): rebuilds only the
    // prices whose owner or level can have changed, src's band and the edge
    // it moved; the rest of the book stays as it is. With m.mu held.
    void remerge(int src, const Bands& before, Market& m);
    // Writes the frame's levels into source src (which is ready) and those
    // of its band (as `edges`, the bands before the frame, give it) into the
    // market book too. Where the frame moves the source's edges, the remerge
    // that follows rebuilds all of that band: the book's writes there are
    // replaced. With m.mu held; uncross and version are the caller's.
    void patch(int src, const Bands& edges, Market& m);
    // The levels of the frame at hand; their capacity stays from frame to frame.
    std::vector<BookLevel> bids_, asks_;
    int market_;
    ProtoLog log_;
};
