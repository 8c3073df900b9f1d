// One MEXC spot private order push (a protobuf push wrapper with its private
// order, about 120 bytes) handed to sparse::mexcSpot, which decodes it and
// writes the order into the socket-fed account state of a listed symbol,
// beside a baseline of the same run: pbDecode of the same frame alone. Prints
// nanoseconds per frame and the ratio; a benchmark: it never fails on speed.
// Targets: under 3 µs and at most 2x the baseline.

#include <cstdio>
#include <string>
#include <vector>

#include "../tests/fixtures/pb_writer.h"
#include "accounts/fast_model.h"
#include "accounts/priv_parsers.h"
#include "marketdata/protobuf_fields.h"
#include "paired_timing.h"

namespace {

constexpr int frameCount = 64;

// A new limit buy as the exchange pushes it; orders differ by id.
std::string orderPush(int n) {
    const std::string order = pbw::bytesField(1, "C02__" + std::to_string(400000000000000000LL + n)) +
                              pbw::bytesField(2, "") + pbw::bytesField(3, "64250.12") + pbw::bytesField(4, "0.0015") +
                              pbw::bytesField(5, "96.37518") + pbw::bytesField(6, "0") + pbw::varintField(7, 1) +
                              pbw::varintField(8, 1) + pbw::varintField(9, 1) + pbw::bytesField(10, "96.37518") +
                              pbw::bytesField(11, "0.0015") + pbw::varintField(15, 1) +
                              pbw::varintField(16, 1736417034281);
    return pbw::bytesField(1, "spot@private.orders.v3.api.pb") + pbw::bytesField(3, "BTCUSDT") +
           pbw::varintField(6, 1736417034290) + pbw::bytesField(304, order);
}

}  // namespace

int main() {
    Exch mxs = 0;
    parseMarket("MXS", mxs);
    FastModel& f = fastModel();
    f.streamUp[mxs] = f.ordersOk[mxs] = f.positionsOk[mxs] = true;
    f.reconcile(mxs, "BTCUSDT", {}, 1'700'000'000'000);
    std::vector<std::string> frames;
    for (int i = 0; i < frameCount; ++i) frames.push_back(orderPush(i));

    std::size_t kept = 0;
    const Paired t = timePaired([&](int i) { kept += pbDecode(frames[i % frameCount]).bytes.size(); },
                                [&](int i) { sparse::mexcSpot(mxs, frames[i % frameCount]); }, 20000);

    std::vector<UOrder> orders;
    const bool listed = f.hasRecent(mxs, "BTCUSDT", orders);
    std::printf("MEXC spot private parser, one %zu-byte order push (%zu order(s) listed: %s; %zu kept)\n",
                frames[0].size(), orders.size(), listed ? "yes" : "no", kept > 0 ? kept : 0);
    std::printf("  baseline pbDecode alone          %8.0f ns\n", t.base);
    std::printf("  sparse::mexcSpot into the model  %8.0f ns  (%.2fx the baseline; target under 3000 ns and 2x)\n",
                t.work, t.ratio);
    return 0;
}
