// The Lighter signer, two ways.
// - The round trip as the connector makes it: an "order" request through
//   SignerProc::call to the signer program the terminal carries (the request
//   line, the child's parsing and signing, the reply read and parsed),
//   against the same request answered in this process by the signer's own
//   loop plus a bare pipe echo of a reply-sized line through /bin/cat, both
//   on the wall clock (the child's time is not this thread's). Targets: under
//   1 ms and at most 2x that reference.
// - One order signature in this process (digest, nonce, signature) against
//   as many Goldilocks products as it takes, counted by a copy of the
//   signer's arithmetic built with a counter (lighter_signer_count.cpp; the
//   library has none), each product's cost measured here over four
//   independent chains. Target: at most 3x the count times that cost.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/data_folder.h"
#include "lighter_signer_count.h"
#include "paired_timing.h"
#include "signer/lighter_tx.h"
#include "signer/signer_loop.h"
#include "venues/signer_proc.h"

namespace {

volatile std::size_t sink;
volatile std::uint64_t sinkGf;

constexpr char keyText[] = "0x0b8e0f63c24d8baacd9d29ad4e9a4b73c4a8d2bb8b16dc4fa9d7c2e1d3a8b1f0e8d3a4c5b6e7f001";

// `count` products over four chains that do not wait on each other: what the
// machine can do at best, as a signature's products mostly are independent
// within an extension product.
std::uint64_t gfProducts(std::uint64_t count, Gf seed) {
    Gf a = seed, b = gfAdd(seed, Gf{1}), c = gfAdd(seed, Gf{2}), d = gfAdd(seed, Gf{3});
    const Gf m{0x9E3779B97F4A7C15ULL % gfP};
    for (std::uint64_t i = 0; i < count; i += 4) {
        a = gfMul(a, m);
        b = gfMul(b, m);
        c = gfMul(c, m);
        d = gfMul(d, m);
    }
    return a.v ^ b.v ^ c.v ^ d.v;
}

// The same products one after another, each waiting on the last.
std::uint64_t gfChain(std::uint64_t count, Gf seed) {
    const Gf m{0x9E3779B97F4A7C15ULL % gfP};
    for (std::uint64_t i = 0; i < count; ++i) seed = gfMul(seed, m);
    return seed.v;
}

SchnorrSig librarySignature(const OrderToSign& o) {
    CreateOrderTx t;
    t.head = TxHeader{o.account, o.apiKey, o.expiredAtMs, o.nonce};
    t.marketIndex = o.market;
    t.clientOrderIndex = o.coi;
    t.baseAmount = o.base;
    t.price = o.price;
    t.isAsk = o.ask;
    t.type = o.type;
    t.timeInForce = o.tif;
    t.reduceOnly = o.reduce;
    t.triggerPrice = o.trigger;
    t.orderExpiryMs = o.orderExpiryMs;
    const CurveScalar key = *scalarFromBytes(o.key);
    const Gf5 digest = *txDigest(o.chain, t);
    return schnorrSign(key, digest, schnorrNonce(key, digest, o.fresh));
}

int roundTrip() {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vd-lighter-signer-bench";
    std::filesystem::create_directories(dir);
    setDataDirOverride(dir.wstring());
    hostSignerProgram = VD_SIGNER_PROGRAM;
    SignerProc proc;
    const J init = J::object({{"op", J("init")}, {"key", J(keyText)}, {"account", J(5)}, {"apiKey", J(9)}, {"chain", J(304)}});
    const std::string initReply = proc.call(init).dump();
    const J order = J::object({{"op", J("order")}, {"market", J(1)}, {"coi", J(123456789012LL)}, {"base", J(1000)},
                               {"price", J(1000)}, {"ask", J(0)}, {"type", J(0)}, {"tif", J(1)}, {"reduce", J(0)},
                               {"trigger", J(0)}, {"expiry", J(-1)}, {"nonce", J(40)}});
    const std::string reply = proc.call(order).dump();
    if (initReply != "{}" || reply.find("txInfo") == std::string::npos) {
        std::printf("the signer program did not sign: %s %s\n", initReply.c_str(), reply.c_str());
        return 1;
    }
    // The same request answered in this process, as the child answers it.
    SignerSession session(systemSignerDeps());
    const std::string orderLine = order.dump();
    if (session.answer(init.dump()) != "{}" || session.answer(orderLine).find("txInfo") == std::string::npos) {
        std::printf("the signer's loop did not sign in this process\n");
        return 1;
    }
    std::unique_ptr<SignerChild> cat = platformSignerEdge().start(L"/bin/cat");
    if (!cat) {
        std::printf("no /bin/cat\n");
        return 1;
    }
    const std::string line = std::string(reply.size(), 'x') + "\n";
    char buf[4096];
    auto echo = [&] {
        cat->write(line);
        std::size_t got = 0;
        while (got < line.size()) {
            const int n = cat->read(buf, sizeof buf, 1000);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        return got;
    };
    double answerNs = 0, echoNs = 0;
    const Paired t = timePaired(
        [&](int) {
            const double t0 = wallNs();
            sink = session.answer(orderLine).size();
            const double t1 = wallNs();
            sink = echo();
            answerNs += t1 - t0;
            echoNs += wallNs() - t1;
        },
        [&](int) { sink = proc.call(order).size(); }, 500, wallNs);
    cat->end();
    proc.shutdown();
    std::filesystem::remove_all(dir);
    const double calls = 15 * 500;
    std::printf("order answered in this process            %8.0f ns\n", answerNs / calls);
    std::printf("bare pipe echo of a reply-sized line       %8.0f ns\n", echoNs / calls);
    std::printf("reference: answer + echo                   %8.0f ns\n", t.base);
    std::printf("signer round trip of one order             %8.0f ns  ratio %5.2f  (targets <= 2 and < 1000000 ns: %s)\n",
                t.work, t.ratio, t.ratio <= 2 && t.work < 1000000 ? "met" : "MISSED");
    return 0;
}

int countedSignature() {
    OrderToSign o;
    o.chain = 304;
    o.account = 12345;
    o.apiKey = 5;
    o.expiredAtMs = 1765000599000;
    o.nonce = 801;
    o.market = 1;
    o.coi = 1765000000001;
    o.base = 12500;
    o.price = 9731251;
    o.tif = 1;
    o.orderExpiryMs = 1767419199000;
    for (int i = 0; i < 40; ++i) o.key[i] = std::uint8_t(0x0b + 7 * i);
    o.key[39] = 0x01;  // well below the group order
    for (int i = 0; i < 32; ++i) o.fresh[i] = std::uint8_t(0xa5 ^ (3 * i));

    std::uint8_t countedSig[80];
    countedOrderSignature(o, countedSig);  // builds the copy's generator table, which the count leaves out
    const std::uint64_t count = countedOrderSignature(o, countedSig);
    const SchnorrSig sig = librarySignature(o);
    const bool same = count > 0 && std::memcmp(sig.data(), countedSig, sizeof countedSig) == 0;
    std::printf("bytes: %s (the counted copy's signature and the library's)\n", same ? "same" : "DIFFERENT");
    if (!same) return 1;

    const Paired chains = timePaired([&](int i) { sinkGf = gfProducts(count, Gf{std::uint64_t(i) + 5}); },
                                     [&](int i) {
                                         o.fresh[0] = std::uint8_t(i);
                                         sink = librarySignature(o)[0];
                                     },
                                     100);
    const Paired chain = timePaired([&](int i) { sinkGf = gfChain(count, Gf{std::uint64_t(i) + 5}); },
                                    [&](int i) {
                                        o.fresh[0] = std::uint8_t(i);
                                        sink = librarySignature(o)[0];
                                    },
                                    100);
    std::printf("Goldilocks products of one order signature %8llu\n", static_cast<unsigned long long>(count));
    std::printf("one Goldilocks product, four chains        %8.2f ns  (one chain: %.2f ns)\n", chains.base / count,
                chain.base / count);
    std::printf("count x cost of a product                  %8.0f ns\n", chains.base);
    std::printf("order signature in this process            %8.0f ns  ratio %5.2f  (one chain: %5.2f; target <= 3: %s)\n",
                chains.work, chains.ratio, chain.ratio, chains.ratio <= 3 ? "met" : "MISSED");
    return 0;
}

}  // namespace

int main() {
    const int rc = roundTrip();
    return countedSignature() | rc;
}
