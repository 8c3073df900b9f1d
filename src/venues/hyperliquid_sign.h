// The byte-exact pieces of Hyperliquid's signing: the MessagePack bytes of an
// action, the connection id that binds them to a nonce, the two EIP-712
// digests (an action signed by the agent, the agent's approval signed by the
// wallet), the signature object of a request and a fresh agent key. Pure
// functions apart from makeAgentKey's draw from the system; any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "net/hash.h"
#include "net/secp256k1.h"

// Appends the MessagePack form of the value: keys in insertion order, every
// number as an integer (from its source text when it has one, else its double
// truncated toward zero), never a float; a raw book side is parsed first.
void msgpackWrite(const J& value, Bytes& out);
// The smallest MessagePack integer form of v.
void msgpackInt(std::int64_t v, Bytes& out);

// Keccak-256 of the action's MessagePack bytes, the nonce (8 bytes, big-endian)
// and the 00 that says no vault address follows.
Bytes hlConnectionId(const J& action, std::uint64_t nonceMs);
// The EIP-712 digest of an action ("Exchange" domain, chain 1337, source "a"
// on mainnet, else "b").
Bytes hlL1SignHash(const Bytes& connectionId, bool mainnet);
// The EIP-712 digest of an ApproveAgent request ("HyperliquidSignTransaction"
// domain, chain 421614). The address may carry "0x" or not.
Bytes hlUserSignHash(std::string_view agentAddress, std::string_view agentName, std::uint64_t nonce,
                     bool mainnet);
// The EIP-712 domain separator of a domain with version "1" and the given
// 20-byte verifying contract, and the digest 19 01 || domain || struct hash.
Bytes eip712Domain(std::string_view name, std::uint64_t chainId, const Bytes& contract20);
Bytes eip712Digest(const Bytes& domain, const Bytes& structHash);
// Keccak-256 of "\x19Ethereum Signed Message:\n" + decimal length + message (EIP-191).
Bytes eip191Hash(std::string_view message);
// {"r":"0x..","s":"0x..","v":27|28} of a signature.
J hlSignatureJson(const EcdsaSig& sig);

// True for 32 bytes that ecdsaSign accepts as a private key (1..n-1).
bool hlKeyUsable(const Bytes& key);
// The text raised for a key text that gives no usable key.
inline constexpr char hlKeyUnusable[] = "Hyperliquid: ключ не распознан — нужна сид-фраза или ключ 0x…";

// 32 bytes from the system's cryptographic source, drawn again while they are
// all zero or begin with FF. A failed draw raises LiveError; there is no
// weaker fallback.
Bytes makeAgentKey();
// The system's cryptographic random source (BCryptGenRandom, getrandom):
// false when it could not fill the buffer.
bool osRandomBytes(std::uint8_t* out, std::size_t n);
