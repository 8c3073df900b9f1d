/*
 * Pins the signing bytes to fixed expected values, from single MessagePack integers up to whole
 * signatures. The early tests check the encoding, the next ones the connection id and the action
 * signatures built on it, and the last ones typed data, personal messages, approvals and agent
 * keys. wire, orderOf and signAction chain into one path from an order's fields to its signature.
 * When a signature test fails along with an encoding test, the encoding is the place to start,
 * because the digest hashes those bytes.
 */
#include "venues/hyperliquid_sign.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "marketdata/exchange_helpers.h"

namespace {

std::string hexPacked(const J& v) {
    Bytes b;
    msgpackWrite(v, b);
    return hexOf(b);
}

std::string hexInt(std::int64_t v) {
    Bytes b;
    msgpackInt(v, b);
    return hexOf(b);
}

// The expected signatures of the action tests hold for this key only, and the approval test
// derives its address from it.
const Bytes sdkKey = hexBytes("0x0123456789012345678901234567890123456789012345678901234567890123");

J wire(int asset, const char* px, const char* sz, const char* tif) {
    J t = J::object({{"limit", J::object({{"tif", J(tif)}})}});
    return J::object({{"a", J(asset)}, {"b", J(true)}, {"p", J(px)}, {"s", J(sz)}, {"r", J(false)}, {"t", t}});
}

J orderOf(J w) { return J::object({{"type", J("order")}, {"orders", J::array({std::move(w)})}, {"grouping", J("na")}}); }

// The same chain a real action takes: pack and hash with the nonce, wrap for the network, sign the
// digest.
EcdsaSig signAction(const J& action, std::uint64_t nonce, bool mainnet) {
    return ecdsaSign(hlL1SignHash(hlConnectionId(action, nonce), mainnet), sdkKey);
}

}  // namespace

// The cases sit on both sides of each change of width, such as 255 (CC FF) and 256 (CD 01 00), so
// a limit that is off by one shows up here.
TEST(HyperliquidSign, IntegersTakeTheirSmallestForm) {
    const struct {
        std::int64_t v;
        const char* hex;
    } cases[] = {
        {0, "00"},          {127, "7f"},         {128, "cc80"},         {-32, "e0"},
        {-33, "d0df"},      {255, "ccff"},       {256, "cd0100"},       {65535, "cdffff"},
        {65536, "ce00010000"}, {4294967295LL, "ceffffffff"}, {4294967296LL, "cf0000000100000000"},
        {-128, "d080"},     {-129, "d1ff7f"},    {-32768, "d18000"},    {-32769, "d2ffff7fff"},
        {-2147483648LL, "d280000000"}, {-2147483649LL, "d3ffffffff7fffffff"},
    };
    for (const auto& c : cases) EXPECT_EQ(hexInt(c.v), c.hex) << c.v;
}

TEST(HyperliquidSign, ValuesKeepTheirHeadersAndKeyOrder) {
    EXPECT_EQ(hexPacked(J()), "c0");
    EXPECT_EQ(hexPacked(J(true)), "c3");
    EXPECT_EQ(hexPacked(J(false)), "c2");
    EXPECT_EQ(hexPacked(J::array({})), "90");
    // 31 bytes is the longest string whose length fits in the tag: A0 + 1F = BF. One more byte
    // needs D9 and a separate length.
    EXPECT_EQ(hexPacked(J(std::string(31, 'x'))).substr(0, 2), "bf");
    EXPECT_EQ(hexPacked(J(std::string(32, 'x'))).substr(0, 4), "d920");
    EXPECT_EQ(hexPacked(J(std::string(256, 'x'))).substr(0, 6), "da0100");
    // UTF-8 bytes are counted, not characters: five Cyrillic letters are ten bytes.
    EXPECT_EQ(hexPacked(J("приве")).substr(0, 2), "aa");
    // 15 entries still fit the short map header, 80 + 0F = 8F. The sixteenth moves it to DE with a
    // two-byte length, as maps have no 8-bit form.
    J fifteen = J::object({}), sixteen;
    for (int i = 0; i < 15; ++i) fifteen.set("k" + std::to_string(i), J(i));
    sixteen = fifteen;
    sixteen.set("k15", J(15));
    EXPECT_EQ(hexPacked(fifteen).substr(0, 2), "8f");
    EXPECT_EQ(hexPacked(sixteen).substr(0, 6), "de0010");
    J sixteenItems = J::array({});
    for (int i = 0; i < 16; ++i) sixteenItems.push(J(i));
    EXPECT_EQ(hexPacked(sixteenItems).substr(0, 6), "dc0010");
    // A number from an integer or from its source text, and one without text.
    EXPECT_EQ(hexPacked(J(110000)), "ce0001adb0");
    // The fraction is cut, not rounded: 110000.9 packs as 110000, which is 01 AD B0 in hex.
    EXPECT_EQ(hexPacked(J::parse("110000.9")), "ce0001adb0");
    // Truncation goes toward zero, so -2.7 becomes -2 (FE) and not -3 (FD).
    EXPECT_EQ(hexPacked(J(-2.7)), "fe");
    // A raw book side is written as the value it holds.
    J raw;
    raw.kind = J::rawKind;
    raw.text = "[[1,2]]";
    // 91 opens the outer array of one item, 92 the inner array of two, then come 1 and 2.
    EXPECT_EQ(hexPacked(raw), "91920102");
    // 82 is a map of two; A1 61 is the key "a" with the value 01, and A1 62 the key "b" with the
    // string A1 78.
    EXPECT_EQ(hexPacked(J::object({{"a", J(1)}, {"b", J("x")}})), "82a161" "01" "a162a178");
}

TEST(HyperliquidSign, ConnectionIdBindsActionNonceAndVaultMarker) {
    const J eth = orderOf(wire(4, "1670.1", "0.0147", "Ioc"));
    EXPECT_EQ(hexOf(hlConnectionId(eth, 1677777606040ULL)),
              "0fcbeda5ae3c4950a548021552a4fea2226858c4453571bf3f24ba017eac2908");
    // Equal input has to give an equal id, or the two inequality checks that follow would prove
    // nothing.
    EXPECT_EQ(hlConnectionId(eth, 1677777606040ULL), hlConnectionId(eth, 1677777606040ULL));
    EXPECT_NE(hlConnectionId(eth, 1677777606040ULL), hlConnectionId(eth, 1677777606041ULL));
    Bytes packed;
    msgpackWrite(eth, packed);
    // With a nonce of 0 the hash still covers nine more bytes than the packed action: eight for
    // the nonce and one for the vault marker.
    EXPECT_NE(hlConnectionId(eth, 0), keccak256(packed));
    // Swapping two keys changes the id.
    J swapped = J::object({{"orders", eth.get("orders")}, {"type", J("order")}, {"grouping", J("na")}});
    EXPECT_NE(hlConnectionId(swapped, 1677777606040ULL), hlConnectionId(eth, 1677777606040ULL));
}

// The vectors of the exchange's own software development kit.
TEST(HyperliquidSign, ActionSignaturesMatchThePublishedOnes) {
    // The number is above 4294967295, so this vector also covers the eight-byte CF form inside a
    // signed action.
    const J dummy = J::object({{"type", J("dummy")}, {"num", J(100000000000LL)}});
    EcdsaSig sig = signAction(dummy, 0, true);
    EXPECT_EQ(hexOf(sig.r), "053749d5b30552aeb2fca34b530185976545bb22d0b3ce6f62e31be961a59298");
    EXPECT_EQ(hexOf(sig.s), "755c40ba9bf05223521753995abb2f73ab3229be8ec921f350cb447e384d8ed8");
    EXPECT_EQ(sig.v, 27);
    // r begins with a zero digit here, which the hex text must keep.
    EXPECT_EQ(hlSignatureJson(sig).dump(),
              R"({"r":"0x053749d5b30552aeb2fca34b530185976545bb22d0b3ce6f62e31be961a59298",)"
              R"("s":"0x755c40ba9bf05223521753995abb2f73ab3229be8ec921f350cb447e384d8ed8","v":27})");
    // Only the network flag differs from the first signature: the source becomes "b", and r
    // changes with it.
    sig = signAction(dummy, 0, false);
    EXPECT_EQ(hexOf(sig.r), "542af61ef1f429707e3c76c5293c80d01f74ef853e34b76efffcb57e574f9510");
    EXPECT_EQ(sig.v, 28);

    sig = signAction(orderOf(wire(1, "100", "100", "Gtc")), 0, true);
    EXPECT_EQ(hexOf(sig.r), "d65369825a9df5d80099e513cce430311d7d26ddf477f5b3a33d2806b100d78e");
    EXPECT_EQ(hexOf(sig.s), "2b54116ff64054968aa237c20ca9ff68000f977c93289157748a3162b6ea940e");
    EXPECT_EQ(sig.v, 28);
    J withCloid = wire(1, "100", "100", "Gtc");
    // set puts "c" after "t", and that position is part of the hashed bytes.
    withCloid.set("c", J("0x00000000000000000000000000000001"));
    sig = signAction(orderOf(withCloid), 0, true);
    EXPECT_EQ(hexOf(sig.r), "041ae18e8239a56cacbc5dad94d45d0b747e5da11ad564077fcac71277a946e3");
    EXPECT_EQ(sig.v, 27);
}

// EIP-712's own example: the Mail from Cow to Bob.
TEST(HyperliquidSign, TypedDataOfTheMailExample) {
    auto k = [](const std::string& s) { return keccakOf(s.data(), s.size()); };
    // The first argument is taken by value, so it can be extended and returned without touching
    // the caller's bytes.
    auto cat = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    auto addressWord = [](const char* hex) { return bytesCat(Bytes(12, 0), hexBytes(hex)); };
    const Bytes domain = eip712Domain("Ether Mail", 1, hexBytes("CcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC"));
    EXPECT_EQ(hexOf(domain), "f2cee375fa42b42143804025fc449deafd50cc031ca257e0b194a650a912090f");
    auto person = [&](const char* name, const char* wallet) {
        return keccak256(cat(cat(k("Person(string name,address wallet)"), k(name)), addressWord(wallet)));
    };
    // EIP-712 appends the definition of a referenced struct to the type string, hence Person after
    // Mail. The two persons enter as their struct hashes and the contents as a text hash.
    const Bytes mail = keccak256(cat(cat(cat(k("Mail(Person from,Person to,string contents)Person(string name,address "
                                               "wallet)"),
                                             person("Cow", "CD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826")),
                                         person("Bob", "bBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBbB")),
                                     k("Hello, Bob!")));
    const Bytes digest = eip712Digest(domain, mail);
    EXPECT_EQ(hexOf(digest), "be609aee343fb3c4b28e1df9e632fca64fcfaede20f02e86244efddf30957bd2");
    // The private key of the example is itself the Keccak-256 of "cow".
    const EcdsaSig sig = ecdsaSign(digest, k("cow"));
    EXPECT_EQ(hexOf(sig.r), "4355c47d63924e8a72e509b65029052eb6c299d53a04e167c5775fd466751c9d");
    EXPECT_EQ(sig.v, 28);
}

TEST(HyperliquidSign, PersonalMessageHash) {
    EXPECT_EQ(hexOf(eip191Hash("Hello World")), "a1de988600a42c4b4ab089b619297c17d53cffae5d5120d82d8a92d0bb3b78f2");
}

TEST(HyperliquidSign, ApprovalDigestIgnoresTheAddressPrefix) {
    const std::string address = ethAddress(sdkKey);
    EXPECT_EQ(address, "0x14791697260e4c9a71f18484c9f997b308e59325");
    const Bytes a = hlUserSignHash(address, "Vantrel Dovarin", 1700000000000ULL, true);
    // substr(2) drops the "0x"; both spellings must give one digest, while another network or
    // nonce must not.
    EXPECT_EQ(a, hlUserSignHash(address.substr(2), "Vantrel Dovarin", 1700000000000ULL, true));
    EXPECT_NE(a, hlUserSignHash(address, "Vantrel Dovarin", 1700000000000ULL, false));
    EXPECT_NE(a, hlUserSignHash(address, "Vantrel Dovarin", 1700000000001ULL, true));
    EXPECT_EQ(a.size(), 32u);
}

TEST(HyperliquidSign, AgentKeysAreFreshAndUsable) {
    const Bytes a = makeAgentKey(), b = makeAgentKey();
    EXPECT_EQ(a.size(), 32u);
    // Two independent 32-byte draws practically never match, so equal keys would point to a source
    // that repeats itself.
    EXPECT_NE(a, b);
    EXPECT_NE(a[0], 0xff);
    EXPECT_TRUE(hlKeyUsable(a));
    EXPECT_FALSE(hlKeyUsable(Bytes()));
    EXPECT_FALSE(hlKeyUsable(Bytes(32, 0)));
    EXPECT_FALSE(hlKeyUsable(Bytes(32, 0xff)));
    // This is the curve order n itself, the first value too large for a key; the next line takes n
    // - 1, the largest one accepted.
    EXPECT_FALSE(hlKeyUsable(hexBytes("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141")));
    EXPECT_TRUE(hlKeyUsable(hexBytes("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140")));
}
