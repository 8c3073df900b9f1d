#include "marketdata/exchange_helpers.h"

#include <algorithm>
#include <cmath>

#include "net/secp256k1.h"

namespace {

std::string hmacHex(bool sha512, std::string_view key, const char* msg, std::size_t len) {
    const auto* m = reinterpret_cast<const uint8_t*>(msg);
    return hexOf(hmac(sha512, bytesOf(key), Bytes(m, m + len)));
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string hmacSha256Hex(std::string_view key, const char* msg, std::size_t len) {
    return hmacHex(false, key, msg, len);
}

std::string hmacSha512Hex(std::string_view key, const char* msg, std::size_t len) {
    return hmacHex(true, key, msg, len);
}

std::string ethAddress(const uint8_t* begin, const uint8_t* end) {
    const AffinePoint pub = secpPublicKey(u256FromBytes(begin, static_cast<size_t>(end - begin)));
    const Bytes h = keccak256(bytesCat(pub.x.toBytes(), pub.y.toBytes()));
    return "0x" + hexOf(Bytes(h.end() - 20, h.end()));
}

Bytes keccakOf(const void* data, std::size_t len) {
    const auto* p = static_cast<const uint8_t*>(data);
    return keccak256(Bytes(p, p + len));
}

double entryFromFills(const OwnFill* first, const OwnFill* last, double position, double tolerance) {
    const double size = std::fabs(position);
    if (!(size >= 1e-12)) return NAN;   // NaN positions too
    const double t = std::max(std::max(size, 1.0) * 1e-9, tolerance);
    double rest = position;   // the part of the position not explained yet
    double cost = 0;          // cash flow of the explained part, fees included
    for (const OwnFill* r = last; r != first;) {
        --r;
        const double before = rest - (r->buy ? r->qty : -r->qty);
        const double flow = (r->buy ? -1.0 : 1.0) * r->price * r->qty;
        if (std::fabs(before) < t) {   // this fill opened the position from flat
            cost += flow - r->fee;
            return -cost / position;
        }
        // A fill that crossed from the other side built only part of it.
        const double share = (before > 0) == (position > 0) ? 1.0 : std::fabs(rest) / r->qty;
        cost += (flow - r->fee) * share;
        if (share < 1) return -cost / position;
        rest = before;
    }
    return NAN;
}

std::string keyValue(const KeyGetter& get, std::string_view keyPrefix, std::string_view field) {
    if (!get) return {};
    std::string v = get(std::string(keyPrefix) + "." + std::string(field));
    while (!v.empty() && blank(v.back())) v.pop_back();
    std::size_t i = 0;
    while (i < v.size() && blank(v[i])) ++i;
    return v.substr(i);
}
