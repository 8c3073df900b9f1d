// Small pure helpers shared by the exchange connectors, the private streams,
// the on-chain signer and the account code: HMAC digests in hexadecimal, the
// address of a secp256k1 key, Keccak-256 of a byte range, the entry price of a
// position rebuilt from its latest fills and one field of an API key. No
// state; any thread. (Big-endian bytes to U256 are u256FromBytes in
// net/secp256k1.h; the thread's last-error slot is NetErrorText in net/http.h.)
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "net/hash.h"

// Lower-case hexadecimal HMAC (RFC 2104) of the message bytes, keyed with the
// text's bytes: 64 digits over SHA-256, 128 over SHA-512.
std::string hmacSha256Hex(std::string_view key, const char* msg, std::size_t len);
std::string hmacSha512Hex(std::string_view key, const char* msg, std::size_t len);
inline std::string hmacSha256Hex(std::string_view key, std::string_view msg) {
    return hmacSha256Hex(key, msg.data(), msg.size());
}
inline std::string hmacSha512Hex(std::string_view key, std::string_view msg) {
    return hmacSha512Hex(key, msg.data(), msg.size());
}

// "0x" and 40 lower-case hex digits: the last 20 bytes of Keccak-256 over the
// public key's x and y (32 big-endian bytes each). The key bytes are read as a
// big-endian number (only the last 32 count).
std::string ethAddress(const uint8_t* begin, const uint8_t* end);
inline std::string ethAddress(const Bytes& key) { return ethAddress(key.data(), key.data() + key.size()); }

// Keccak-256 of the bytes (Ethereum's, not SHA3-256).
Bytes keccakOf(const void* data, std::size_t len);

// One own fill read back from an exchange (fillsHistory), or one the
// account code rebuilds from its stream's deals.
struct OwnFill {
    int64_t timeMs = 0;     // ms since 1970, UTC
    bool buy = false;
    double price = 0;
    double qty = 0;         // coins (contracts times the multiplier), above 0
    double fee = 0;         // quote money, never negative
    bool forced = false;    // a liquidation or deleverage fill
    std::string id;         // the exchange's trade id; empty when none is read
};

// The average entry price, fees included, of a position (signed: above 0
// long) rebuilt from the newest fills backwards until the position was flat;
// NaN for no position or when the fills do not explain all of it. Fills that
// cut the position on the way lower a long's entry (raise a short's).
double entryFromFills(const OwnFill* first, const OwnFill* last, double position, double tolerance);

// The key store's reader: entry name ("BINANCE.key") -> value.
using KeyGetter = std::function<std::string(const std::string& name)>;
// The value of prefix + "." + field through the getter, white space trimmed
// at both ends.
std::string keyValue(const KeyGetter& get, std::string_view keyPrefix, std::string_view field);
