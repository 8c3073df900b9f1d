// Times signing one Gate order request (the SHA-512 of a 200-byte JSON body,
// the five-line text and its HMAC-SHA512, as hex) against the two bare
// hashes of the same bytes in the same run. Target: at most 2x the bare pair.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "marketdata/exchange_helpers.h"
#include "net/hash.h"
#include "venues/gate_live.h"

namespace {

volatile std::size_t sink;

// Median over rounds of the time per call, in ns.
template <class F>
double nsPerCall(F&& f, int callsPerRound) {
    std::vector<double> rounds;
    for (int r = 0; r < 9; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < callsPerRound; ++i) f(i);
        const auto t1 = std::chrono::steady_clock::now();
        rounds.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / callsPerRound);
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

// A futures order body of 200 bytes.
std::string orderBody() {
    std::string body = R"({"contract":"BTC_USDT","size":-1234,"price":"101234.5","tif":"gtc","reduce_only":false,"text":"t-)";
    while (body.size() < 198) body += 'a';
    return body + "\"}";
}

}  // namespace

int main() {
    const std::string secret = "d7d3f6a2c1e94b0aa5f2e8c7b6d5a4f3e2d1c0b9a8f7e6d5c4b3a2f1e0d9c8b7";
    const std::string body = orderBody();
    const Bytes bodyBytes = bytesOf(body);
    const std::string text = GateLive::signText("POST", "/futures/usdt/orders", "", body, "1700000000");
    const double bare = nsPerCall(
        [&](int) {
            sink = sha512(bodyBytes).size();
            sink = hmacSha512Hex(secret, text).size();
        },
        20000);
    const double sign = nsPerCall(
        [&](int i) {
            sink = hmacSha512Hex(secret, GateLive::signText("POST", "/futures/usdt/orders", "", body,
                                                            std::to_string(1700000000 + i % 7)))
                       .size();
        },
        20000);
    std::printf("body %zu bytes\n", body.size());
    std::printf("bare SHA-512 + HMAC-SHA512      %8.0f ns\n", bare);
    std::printf("Gate request signed             %8.0f ns  ratio %5.2f  (target <= 2: %s)\n", sign, sign / bare,
                sign / bare <= 2 ? "met" : "MISSED");
    return 0;
}
