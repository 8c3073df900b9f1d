// Times one Kraken signature ("API-Sign" of a 200-byte order form: SHA-256
// of nonce + form, HMAC-SHA-512 over path + digest, Base64) against the bare
// hashes of the same bytes in the same run, and the call budget's decision
// (clock, decay, compare under its mutex) against a bare clock read and an
// uncontended lock. Targets: the signature under 5 us and at most 1.5x the
// bare hashes; the budget decision under 100 ns.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "net/clock.h"
#include "net/hash.h"
#include "venues/kraken_live.h"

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

}  // namespace

int main() {
    const Bytes key =
        KrakenLive::secretKey("kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg==");
    const std::string path = "/0/private/AddOrder";
    const std::string nonce = "1616492376594000";
    std::string form = "nonce=" + nonce +
                       "&ordertype=limit&type=buy&volume=1.25000000&pair=XBTUSD&price=37500.5&oflags=post"
                       "&cl_ord_id=f12345678901234";
    while (form.size() < 200) form += "&x=1";
    form.resize(200);

    const Bytes inner = bytesOf(nonce + form);
    Bytes message = bytesOf(path);
    message.resize(message.size() + 32);
    const double bare = nsPerCall(
        [&](int) {
            const Bytes digest = sha256(inner);
            sink = hmac(true, key, message)[0] + digest[0];
        },
        20000);
    const double sign = nsPerCall([&](int) { sink = KrakenLive::apiSign(key, path, nonce, form).size(); }, 20000);

    KrakenLive venue("key", "c2VjcmV0");
    std::mutex mu;
    const double bareDecision = nsPerCall(
        [&](int) {
            std::lock_guard<std::mutex> lock(mu);
            sink = static_cast<std::size_t>(systemNowMs());
        },
        200000);
    const double decision = nsPerCall([&](int) { sink = venue.tryCharge(1); }, 200000);

    std::printf("bare SHA-256 + HMAC-SHA-512 of the form   %8.0f ns\n", bare);
    std::printf("Kraken API-Sign of a 200-byte form        %8.0f ns  ratio %5.2f  (targets <= 1.5 and < 5000 ns: %s)\n",
                sign, sign / bare, sign / bare <= 1.5 && sign < 5000 ? "met" : "MISSED");
    std::printf("bare clock read under a lock              %8.1f ns\n", bareDecision);
    std::printf("budget decision of a call                 %8.1f ns  ratio %5.2f  (target < 100 ns: %s)\n", decision,
                decision / bareDecision, decision < 100 ? "met" : "MISSED");
    return 0;
}
