// SHA-256, SHA-512, HMAC, Keccak-256, Base64 and hex over byte vectors.
// Pure functions without state: any thread may call them at once.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

using Bytes = std::vector<uint8_t>;

Bytes sha256(const Bytes& data);                               // 32 bytes (FIPS 180-4)
Bytes sha512(const Bytes& data);                               // 64 bytes (FIPS 180-4)
// HMAC (RFC 2104): useSha512 false -> HMAC-SHA256 (32 bytes), true -> HMAC-SHA512 (64 bytes).
Bytes hmac(bool useSha512, const Bytes& key, const Bytes& msg);
// HMAC-SHA256 under one key whose two padded blocks are hashed once, for a
// connector that signs every request with the same secret. The key state is
// wiped when the object goes; a const object may be used by any thread.
class HmacSha256 {
public:
    explicit HmacSha256(std::string_view key);
    HmacSha256(const HmacSha256&) = default;
    HmacSha256& operator=(const HmacSha256&) = default;
    ~HmacSha256();
    // The 32 bytes of the MAC of the message.
    void mac(const void* msg, size_t len, uint8_t out[32]) const;
    Bytes mac(std::string_view msg) const;
    // The MAC of the parts one after the other, as if joined.
    void mac(std::initializer_list<std::string_view> parts, uint8_t out[32]) const;
    // Lower-case hex of the MAC of the parts one after the other, as if joined.
    std::string hex(std::initializer_list<std::string_view> parts) const;

private:
    uint32_t inner_[8], outer_[8];
};
// HMAC-SHA512 under one key whose padded blocks are hashed once, as
// HmacSha256 is.
class HmacSha512 {
public:
    explicit HmacSha512(std::string_view key);
    HmacSha512(const HmacSha512&) = default;
    HmacSha512& operator=(const HmacSha512&) = default;
    ~HmacSha512();
    // The 64 bytes of the MAC of the message.
    void mac(const void* msg, size_t len, uint8_t out[64]) const;

private:
    uint64_t inner_[8], outer_[8];
};
// The 64 bytes of the SHA-512 of n bytes.
void sha512Into(const void* data, size_t n, uint8_t out[64]);
// PBKDF2 (RFC 8018) with HMAC-SHA512 as the pseudo-random function.
Bytes pbkdf2Sha512(const Bytes& password, const Bytes& salt, uint32_t iterations, size_t outLen);
// PBKDF2 (RFC 8018) with HMAC-SHA256.
Bytes pbkdf2Sha256(const Bytes& password, const Bytes& salt, uint32_t iterations, size_t outLen);
Bytes keccak256(const Bytes& data);                            // Ethereum's Keccak-256, not SHA3-256
std::string base64(const Bytes& data);                         // RFC 4648 section 4, "=" padded
// The same of n bytes written from out on (4 characters for each 3 bytes or
// part of them); returns the end.
char* base64Into(char* out, const uint8_t* data, size_t n);
// Base64 in either alphabet of RFC 4648 ("+" and "-" are 62, "/" and "_"
// 63) to bytes; every other character, "=" and line breaks included, is
// skipped, and the bits of an incomplete last byte are dropped.
std::string unbase64(std::string_view text);
std::string hexOf(const Bytes& data);                          // lower-case, two digits a byte
// The same of n bytes written from out on (2n characters); returns the end.
char* hexInto(char* out, const uint8_t* data, size_t n);
// Hex text to bytes; an optional 0x/0X prefix; an odd last digit is dropped;
// any non-hex pair (or fewer than two digits) gives an empty vector.
Bytes hexBytes(std::string_view text);
Bytes bytesCat(const Bytes& a, const Bytes& b);
// The bytes of a text (UTF-8 as it stands), for hashing or as an HMAC key.
Bytes bytesOf(std::string_view text);

// For tests: SHA-256 through the portable block function even where the
// processor's SHA instructions are used, and whether they are.
Bytes sha256Portable(const Bytes& data);
bool sha256UsesCpu();
