// Market data of OKX futures and spot: the "books" channel streams one full
// snapshot and then updates chained by sequence ids, the "trades" channel the
// tape, both on the public socket. No REST snapshot; a break in the chain
// resyncs the socket, and the new subscription brings a fresh snapshot.
// One instance per market, owned by its feed; called under the feed mutex.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/markets.h"
#include "marketdata/diff_proto.h"
#include "marketdata/proto.h"
#include "marketdata/proto_log.h"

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

    ProtoLog log_;
    std::vector<BookLevel> bids_, asks_;   // the levels of the frame being read, reused
};
