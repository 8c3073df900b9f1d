/*
 * Builds the exact bytes that a Hyperliquid signature covers and hashes them. An action takes two
 * steps: hlConnectionId hashes its MessagePack form together with the nonce, then hlL1SignHash
 * wraps that hash in an EIP-712 struct. An agent approval skips MessagePack and goes through
 * hlUserSignHash alone. Both paths end in eip712Digest, whose 32 bytes are what gets signed.
 * Another key order, integer width or field order gives another digest, so the signature would no
 * longer match the request.
 */
#include "venues/hyperliquid_sign.h"

#include <cstring>

#include "marketdata/exchange_helpers.h"
#include "net/clock.h"

namespace {

// Writes the low bytes of v, highest first, and drops the bits above them: 256 in two bytes gives
// 01 00.
void putBig(Bytes& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A length below fixBelow is packed into the tag byte itself. A b8 of 0 marks a type without an
// 8-bit form, so an array of 16 items goes straight to b16 and gives DC 00 10.
void putHeader(Bytes& out, std::size_t n, std::uint8_t fix, std::size_t fixBelow, std::uint8_t b8, std::uint8_t b16,
               std::uint8_t b32) {
    if (n < fixBelow) {
        out.push_back(static_cast<std::uint8_t>(fix + n));
    } else if (b8 != 0 && n < 256) {
        out.push_back(b8);
        putBig(out, n, 1);
    } else if (n <= 65535) {
        out.push_back(b16);
        putBig(out, n, 2);
    } else {
        out.push_back(b32);
        putBig(out, n, 4);
    }
}

void putString(Bytes& out, std::string_view s) {
    // Strings: A0+n below 32, D9 below 256, DA, DB; arrays and maps have no 8-bit form.
    putHeader(out, s.size(), 0xa0, 32, 0xd9, 0xda, 0xdb);
    out.insert(out.end(), s.begin(), s.end());
}

Bytes keccakText(std::string_view s) { return keccakOf(s.data(), s.size()); }

void append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }

// An unsigned integer as an EIP-712 word.
void putWord(Bytes& out, std::uint64_t v) {
    // 24 zero bytes and the 8 of v make the 32-byte big-endian word.
    out.insert(out.end(), 24, 0);
    putBig(out, v, 8);
}

const char domainType[] = "EIP712Domain(string name,string version,uint256 chainId,address verifyingContract)";

const Bytes zeroAddress(20, 0);

}  // namespace

Bytes eip712Domain(std::string_view name, std::uint64_t chainId, const Bytes& contract20) {
    Bytes b;
    // Five 32-byte words: the hashes of type, name and version, the chain id and the padded
    // contract.
    b.reserve(160);
    append(b, keccakText(domainType));
    append(b, keccakText(name));
    append(b, keccakText("1"));
    putWord(b, chainId);
    // An address sits at the right end of its word, behind 12 zero bytes.
    b.insert(b.end(), 12, 0);
    append(b, contract20);
    return keccak256(b);
}

Bytes eip712Digest(const Bytes& domain, const Bytes& structHash) {
    Bytes b = {0x19, 0x01};
    append(b, domain);
    append(b, structHash);
    return keccak256(b);
}

Bytes eip191Hash(std::string_view message) {
    // The literal is split after \x19 because E is a hex digit too: joined, the escape would
    // swallow the first letter of Ethereum. The length counts bytes, not characters.
    std::string text = "\x19" "Ethereum Signed Message:\n" + std::to_string(message.size());
    text.append(message);
    return keccakText(text);
}

void msgpackInt(std::int64_t v, Bytes& out) {
    if (v >= -32 && v <= 127) {
        // In this range the low byte is the whole encoding: 127 gives 7F and -32 gives E0.
        out.push_back(static_cast<std::uint8_t>(v));
    } else if (v >= 128 && v <= 255) {
        out.push_back(0xcc);
        putBig(out, static_cast<std::uint64_t>(v), 1);
    } else if (v >= 256 && v <= 65535) {
        out.push_back(0xcd);
        putBig(out, static_cast<std::uint64_t>(v), 2);
    } else if (v >= 65536 && v < (std::int64_t{1} << 32)) {
        out.push_back(0xce);
        putBig(out, static_cast<std::uint64_t>(v), 4);
    } else if (v > 0) {
        out.push_back(0xcf);
        putBig(out, static_cast<std::uint64_t>(v), 8);
    } else if (v >= -128) {
        // Only values below -32 reach this branch and those after it. The cast keeps two's
        // complement and putBig takes its low bytes, so -33 becomes D0 DF.
        out.push_back(0xd0);
        putBig(out, static_cast<std::uint64_t>(v), 1);
    } else if (v >= -32768) {
        out.push_back(0xd1);
        putBig(out, static_cast<std::uint64_t>(v), 2);
    } else if (v >= -(std::int64_t{1} << 31)) {
        out.push_back(0xd2);
        putBig(out, static_cast<std::uint64_t>(v), 4);
    } else {
        out.push_back(0xd3);
        putBig(out, static_cast<std::uint64_t>(v), 8);
    }
}

void msgpackWrite(const J& value, Bytes& out) {
    switch (value.kind) {
    case J::boolKind:
        out.push_back(value.flag ? 0xc3 : 0xc2);
        return;
    case J::numKind:
        msgpackInt(value.intOf(), out);
        return;
    case J::strKind:
        putString(out, value.text);
        return;
    case J::arrKind:
        putHeader(out, value.items.size(), 0x90, 16, 0, 0xdc, 0xdd);
        for (const J& item : value.items) msgpackWrite(item, out);
        return;
    case J::objKind:
        putHeader(out, value.entries.size(), 0x80, 16, 0, 0xde, 0xdf);
        for (const auto& [key, item] : value.entries) {
            putString(out, key);
            msgpackWrite(item, out);
        }
        return;
    case J::rawKind:
        // The text is parsed so that its value is packed, not a string holding JSON.
        msgpackWrite(J::parse(value.text), out);
        return;
    default:
        out.push_back(0xc0);
        return;
    }
}

Bytes hlConnectionId(const J& action, std::uint64_t nonceMs) {
    Bytes b;
    b.reserve(256);
    msgpackWrite(action, b);
    // The nonce is always eight raw bytes, not a MessagePack integer, so even 0 adds eight bytes
    // to the hash.
    putBig(b, nonceMs, 8);
    b.push_back(0x00);
    return keccak256(b);
}

Bytes hlL1SignHash(const Bytes& connectionId, bool mainnet) {
    // These constants do not depend on the arguments, so the first call computes them and later
    // calls reuse them.
    static const Bytes domain = eip712Domain("Exchange", 1337, zeroAddress);
    static const Bytes agentType = keccakText("Agent(string source,bytes32 connectionId)");
    static const Bytes sourceA = keccakText("a"), sourceB = keccakText("b");
    Bytes s;
    s.reserve(96);
    append(s, agentType);
    append(s, mainnet ? sourceA : sourceB);
    // A bytes32 field enters the struct as it is, while the string source enters as its hash;
    // connectionId must therefore be exactly 32 bytes.
    append(s, connectionId);
    return eip712Digest(domain, keccak256(s));
}

Bytes hlUserSignHash(std::string_view agentAddress, std::string_view agentName, std::uint64_t nonce, bool mainnet) {
    if (agentAddress.substr(0, 2) == "0x") agentAddress.remove_prefix(2);
    const Bytes address = hexBytes(agentAddress);
    Bytes s;
    s.reserve(160);
    append(s, keccakText("HyperliquidTransaction:ApproveAgent(string hyperliquidChain,address agentAddress,"
                         "string agentName,uint64 nonce)"));
    append(s, keccakText(mainnet ? "Mainnet" : "Testnet"));
    s.insert(s.end(), 12, 0);
    append(s, address);
    // The words follow the field order of the type string above; a new or moved field has to
    // change in both places.
    append(s, keccakText(agentName));
    putWord(s, nonce);
    static const Bytes domain = eip712Domain("HyperliquidSignTransaction", 421614, zeroAddress);
    return eip712Digest(domain, keccak256(s));
}

J hlSignatureJson(const EcdsaSig& sig) {
    J o = J::object({});
    o.set("r", J("0x" + hexOf(sig.r)));
    o.set("s", J("0x" + hexOf(sig.s)));
    o.set("v", J(static_cast<long long>(sig.v)));
    return o;
}

bool hlKeyUsable(const Bytes& key) {
    // Checked first, so that only a 32-byte key is turned into a number.
    if (key.size() != 32) return false;
    const U256 k = u256FromBytes(key);
    return !k.isZero() && u256Less(k, secpParams());
}

Bytes makeAgentKey() {
    Bytes key(32);
    for (;;) {
        if (!osRandomBytes(key.data(), key.size()))
            throw LiveError("Hyperliquid: системный источник случайных чисел не дал ключ");
        bool zero = true;
        for (std::uint8_t b : key) zero = zero && b == 0;
        // The curve order starts with FF, so a key whose first byte is lower is below it without a
        // full comparison. About one draw in 256 is thrown away for this.
        if (!zero && key[0] != 0xff) return key;
    }
}
