/*
 * Checks the digests, MACs, key derivation and text encodings of net/hash.h against fixed expected
 * values, and against each other where two routes must give the same bytes. The digest tables pick
 * input lengths on both sides of a block edge, where padding changes the number of blocks. Longer
 * inputs come from pattern() instead of being written out, so changing its formula or defaults
 * invalidates the expected hex. Digests are mostly compared through hexOf(), so an error there
 * fails digest tests as well as its own. The tests share no state and can run in any order.
 */
#include "net/hash.h"

#include <gtest/gtest.h>

namespace {

// Byte i is the low 8 bits of i * mul + add: with the defaults byte 0 is 5 and byte 20 is 265 -
// 256 = 9. An odd mul makes the sequence repeat only after 256 bytes, so neighbouring 64- or
// 128-byte blocks differ and a skipped or swapped block changes the digest.
Bytes pattern(size_t n, int mul = 13, int add = 5) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * mul + add);
    return b;
}

std::string rep(char c, size_t n) { return std::string(n, c); }

// One input with its digest under both hash families. The rows are filled by position, so the
// order of the fields matters: swapping the two hex strings would still compile.
struct DigestCase {
    const char* name;
    Bytes input;
    const char* sha256Hex;
    const char* sha512Hex;
};

TEST(Sha, PublishedVectors) {
    const DigestCase cases[] = {
        {"empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {"abc", bytesOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"million a", bytesOf(rep('a', 1000000)), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    };
    for (const auto& c : cases) {
        // Adds the case name to a failure message, since the expectations below are shared by the
        // whole table.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hexOf(sha256(c.input)), c.sha256Hex);
        // Where the processor's SHA instructions are in use, sha256() alone would leave the
        // portable block function untested, so both must give the same published digest.
        EXPECT_EQ(hexOf(sha256Portable(c.input)), c.sha256Hex);
        EXPECT_EQ(hexOf(sha512(c.input)), c.sha512Hex);
    }
    // These 56 bytes do not fit one block: 56 + 1 padding byte + 8 length bytes = 65, one more
    // than 64, so a second block is hashed.
    EXPECT_EQ(hexOf(sha256(bytesOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // The SHA-512 counterpart: 112 + 1 + 16 = 129 bytes, one more than its 128-byte block.
    EXPECT_EQ(hexOf(sha512(bytesOf("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"))),
              "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909");
}

// The length field must go into a block of its own once fewer than 8
// (respectively 16) bytes are left after the 0x80 byte.
TEST(Sha, PaddingAtBlockEdges) {
    // 55 + 1 + 8 is exactly 64, the longest message that fits one block; 56 needs two. One block
    // later 119 + 9 = 128 still fits two blocks and 120 needs three. 63, 64 and 65 put the end of
    // the data itself around the edge.
    const struct { size_t len; const char* hex; } s256[] = {
        {55, "63c06c35402b73061b2b60338121fe8f4895640a178ed01c4b2e40ff8dcd1755"},
        {56, "86512867c0c0b58974d4a9f76fab04b3ed84c5ae5845bd807f809a7884ec24e5"},
        {63, "56547b4ccd1b089babcb872418aa6d3be61e3aba1b97e0eda0934d729ebe9e0c"},
        {64, "44aee5fa258a25ab9eeebaa630ea0ea92b017efb95fbce6f91c9c181e4d8ebe2"},
        {65, "75a506795a148c07e58b5579d08badc50e39e2e0092c23042a429401dc10d7bf"},
        {119, "6254840d9eae6aa6306503495f711a7a98d80c622280b8fdbc4a2e8fa5927800"},
        {120, "75304bcb12fabfd25d0d14a3bdfe209e4bc266b5686ad7d5dad3367ef836669f"},
    };
    for (const auto& c : s256) {
        SCOPED_TRACE(c.len);
        EXPECT_EQ(hexOf(sha256(pattern(c.len))), c.hex);
        EXPECT_EQ(hexOf(sha256Portable(pattern(c.len))), c.hex);
    }
    // The same edges with a 16-byte length field: 111 + 1 + 16 = 128 fits one block and 112 needs
    // two; 239 + 17 = 256 fits two and 240 needs three.
    const struct { size_t len; const char* hex; } s512[] = {
        {111, "62a2e7673c61612605aea5eba118234b2b3cb12ccd8d2be2a54b86fc9d3e79e62f9e0056ba002e6843a5f07f4dec6aaac3cb7592d3e6491c9f2a9796558bd2a9"},
        {112, "10c783e0186b159b548a6083dd6b42f1d2ac3cad306f89a4589176a1fc914c1e4022d9ff302593a4fdb40b68f8ac5187ed8987d714c1fe1d9d1aaebbb8aa2707"},
        {127, "9d0ca03a060896d8063a7d12748834242be3be3b7e43f3f0a1aef5862308f3de926c435f452c9d79b1faa1a44931aca14721535d4e73b8680e813c7dc8727252"},
        {128, "3ce012825d65b66ff2c6173a98cf698e12f1e22b8fb49895949a3795c4f9e64a8b643791f54876aed796a6c75df99f79ba0379c14a8de2b3212a141d9e7f7f47"},
        {129, "b7336e5170e8e33674a98d6bc4d5eaee0562dd7dd2758e77aaf13855ad9a32cb546443329c3367a151b1590a743d8f0e80e8ab53af7063d026a165ca29c16afc"},
        {239, "1a7f9762b6d131b27366dc70fd011c2b156b91c9c2e51be3152fd9fe13c476e70c4c33904bfb9b2658984fc7a95968b94b54362d0538281d0947a3fbdc301e61"},
        {240, "037297f99cec421dfd4a47b79f320569bfc823edac02091c95a50fdcc48c2d088a9c792254c691c6b494c7a74706aa5fee025e4c6df1d826562420c9b491ec55"},
    };
    for (const auto& c : s512) {
        SCOPED_TRACE(c.len);
        EXPECT_EQ(hexOf(sha512(pattern(c.len))), c.hex);
    }
}

// One key and message with the MAC under both hashes. A row passes through the one-shot hmac() and
// both keyed classes, so all of them are held to the same values.
struct HmacCase {
    const char* name;
    Bytes key, msg;
    const char* h256;
    const char* h512;
};

// RFC 4231 test cases 1 to 4, 6 and 7 (case 5 is a truncated output).
TEST(Hmac, Rfc4231) {
    // The key of case 4 is the 25 bytes 0x01 to 0x19 in rising order.
    Bytes key4;
    for (int i = 1; i <= 25; ++i) key4.push_back(uint8_t(i));
    const HmacCase cases[] = {
        {"1", Bytes(20, 0x0b), bytesOf("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        {"2", bytesOf("Jefe"), bytesOf("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        {"3", Bytes(20, 0xaa), Bytes(50, 0xdd),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
         "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
        {"4", key4, Bytes(50, 0xcd),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
         "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
        {"6", Bytes(131, 0xaa), bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
        {"7", Bytes(131, 0xaa),
         bytesOf("This is a test using a larger than block-size key and a larger than block-size data. The key needs "
                 "to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
         "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hexOf(hmac(false, c.key, c.msg)), c.h256);
        EXPECT_EQ(hexOf(hmac(true, c.key, c.msg)), c.h512);
        // The same MAC under a key whose padded blocks were hashed once, reused.
        const HmacSha256 keyed(std::string_view(reinterpret_cast<const char*>(c.key.data()), c.key.size()));
        // The view points into c.msg without copying, so it is valid only while the case table
        // lives. The length is passed along because the bytes may include zeros and have no
        // terminator.
        const std::string_view msg(reinterpret_cast<const char*>(c.msg.data()), c.msg.size());
        EXPECT_EQ(hexOf(keyed.mac(msg)), c.h256);
        // Repeated on purpose: mac() must work on a copy of the stored key state. If the first
        // call changed that state, this second one would give another value.
        EXPECT_EQ(hexOf(keyed.mac(msg)), c.h256);
        const HmacSha512 keyed512(std::string_view(reinterpret_cast<const char*>(c.key.data()), c.key.size()));
        // This overload writes through a raw pointer and cannot grow the vector, so all 64 bytes
        // must exist before the call.
        Bytes mac512(64);
        // Two rounds for the same reason as above: the second shows that the key state survived
        // the first.
        for (int again = 0; again < 2; ++again) {
            keyed512.mac(c.msg.data(), c.msg.size(), mac512.data());
            EXPECT_EQ(hexOf(mac512), c.h512);
        }
    }
}

// A key is hashed only when it is longer than the block: 65 bytes under
// SHA-256 (not 64), 129 under SHA-512 (not 128).
TEST(Hmac, KeyLengthAtBlockSize) {
    // Lengths one below, at and one above the block size of each hash. A shorter key is filled up
    // with zeros, a key of exactly one block is used as it is, and a longer one is replaced by its
    // digest.
    const struct { bool s512; size_t keyLen; const char* hex; } cases[] = {
        {false, 63, "aa7f802680e1a40d4d60dbf5c253a0d65547c102baae29a5c2fe4333fff1ca07"},
        {false, 64, "c3342c12bf8be36f4ba983bc80965522d4f8c5db21690db629a8cc2a270f09ac"},
        {false, 65, "3d43c601cee7504d59dfaf8f029cca497bc8f6ed9ca7c300ff792cbdc7e7ea3a"},
        {true, 127, "754969cf3fd92f89078e3f4a7dbb1dc44095f00b63e9d4f3ad589969c93adbe2a80f2eff511dfe38292d1b27e925ffd01c40445e72c4b7c155e60afa394a10be"},
        {true, 128, "b85694ae9a895bfbf9a1dfcca6a3857cd2707265d9baa9984d973fb2f656706f6d2f7ccffdd7fca7630795206f3d5f8a4326fcd7b9958c150ff80880b530e890"},
        {true, 129, "40281745f33dee980f7b8bb2a882ef090b182cd7dcdf0d70685b3031426afa2cfeae9b36b018653ec6aa80497c178c679831bab083dd14adace92ccb72909af5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyLen);
        const Bytes key = pattern(c.keyLen);
        EXPECT_EQ(hexOf(hmac(c.s512, key, bytesOf("message"))), c.hex);
    }
    // a long key and its hash are the same key
    const Bytes k65 = pattern(65), k129 = pattern(129);
    // 65 bytes exceed the 64-byte block, so HMAC uses the key's 32-byte digest in its place.
    // Passing that digest directly must give the same MAC, as it is short enough not to be hashed
    // again.
    EXPECT_EQ(hmac(false, k65, bytesOf("m")), hmac(false, sha256(k65), bytesOf("m")));
    EXPECT_EQ(hmac(true, k129, bytesOf("m")), hmac(true, sha512(k129), bytesOf("m")));
    // The opposite check at exactly 64 bytes: the key must not be hashed. An implementation
    // testing for >= instead of > would make the two sides equal.
    EXPECT_NE(hmac(false, pattern(64), bytesOf("m")), hmac(false, sha256(pattern(64)), bytesOf("m")));
}

// The keyed signer gives the plain HMAC of its parts joined, wherever the
// parts cut the 64-byte blocks and whatever the key's length.
TEST(Hmac, KeyedSignerMatchesThePlainMac) {
    // Covers an empty key, a short one, one filling the block exactly and two that must be hashed
    // first.
    for (size_t keyLen : {0, 20, 64, 65, 131}) {
        const std::string key(keyLen, 'k');
        const HmacSha256 signer(key);
        // The inner hash starts with a whole 64-byte key block, so the message still begins at a
        // block edge and the padding edges stay at 55/56, 119/120 and 247/248 bytes.
        for (size_t len : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 200, 247, 248, 255, 256, 257, 320, 512, 1000}) {
            Bytes msg = pattern(len);
            const std::string text(msg.begin(), msg.end());
            const std::string want = hexOf(hmac(false, bytesOf(key), msg));
            EXPECT_EQ(signer.hex({text}), want) << keyLen << " " << len;
            // Cuts at the start, inside and at the end of the text. The outer two leave an empty
            // first part or empty last parts, which must add nothing to the MAC.
            for (size_t cut : {size_t(0), len / 3, len / 2, len}) {
                const std::string_view v(text);
                // Splits the text into four parts, the second always empty. With 1000 bytes and a
                // cut at 333 the others are 333, 142 and 525 bytes long. substr() shortens a count
                // that runs past the end but throws when the start does, hence the clamp: a cut at
                // 1000 would otherwise start the last part at 1142.
                EXPECT_EQ(signer.hex({v.substr(0, cut), "", v.substr(cut, len / 7), v.substr(cut + len / 7 > len ? len : cut + len / 7)}),
                          want)
                    << keyLen << " " << len << " " << cut;
            }
        }
    }
    // The SHA-512 signer and digest over the same lengths, about its
    // 128-byte blocks.
    for (size_t keyLen : {0, 20, 128, 129, 131}) {
        const std::string key(keyLen, 'k');
        const HmacSha512 signer(key);
        // 111/112 and 239/240 are the padding edges of the 128-byte block; 127 to 129 surround the
        // block size itself.
        for (size_t len : {0, 1, 111, 112, 127, 128, 129, 239, 240, 256, 1000}) {
            const Bytes msg = pattern(len);
            Bytes got(64);
            signer.mac(msg.data(), msg.size(), got.data());
            EXPECT_EQ(got, hmac(true, bytesOf(key), msg)) << keyLen << " " << len;
            // Reuses the buffer that still holds the MAC, so the comparison passes only if the
            // digest has overwritten the old bytes.
            sha512Into(msg.data(), msg.size(), got.data());
            EXPECT_EQ(got, sha512(msg)) << len;
        }
    }
    // RFC 4231 case 2.
    EXPECT_EQ(HmacSha256("Jefe").hex({"what do ya want ", "for nothing?"}),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Pbkdf2, Sha512Vectors) {
    // 64 bytes is exactly one output of HMAC-SHA512, so this case runs a single PBKDF2 block
    // through 2048 rounds.
    EXPECT_EQ(hexOf(pbkdf2Sha512(bytesOf("password"), bytesOf("salt"), 2048, 64)),
              "91be23564f09fc855c82ce84a223ebe7d63d8b49d69372593a0d9ed39e143c83e1ab2f722a5ddb969feefc88403f7e2afe1afb8b2f0e6b20add0fb7b28368807");
    // more than one output block, cut to length
    EXPECT_EQ(hexOf(pbkdf2Sha512(bytesOf("password"), bytesOf("salt"), 1, 100)),
              "867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252c02d470a285a0501bad999bfe943c08f050235d7d68b1da55e63f73b60a57fce7b532e206c2967d4c7d2ffa460539fc4d4e5eec70125d74c6c7cf86d25284f297907fcea");
}

TEST(Pbkdf2, Sha256Vectors) {
    // One, two and 4096 iterations separate an error in the first round from one in the XOR of
    // later rounds. 32 bytes is one HMAC-SHA256 output; the 64-byte row also needs the block
    // counter to reach 2.
    const struct { const char* pass; const char* salt; uint32_t iterations; size_t len; const char* hex; } cases[] = {
        {"password", "salt", 1, 32, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
        {"password", "salt", 2, 32, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
        {"password", "salt", 4096, 32, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
        // two output blocks
        {"passwd", "salt", 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iterations);
        EXPECT_EQ(hexOf(pbkdf2Sha256(bytesOf(c.pass), bytesOf(c.salt), c.iterations, c.len)), c.hex);
    }
    // a key longer than a block is its hash, as in HMAC
    const Bytes longKey(100, 'k');
    // 100 bytes exceed the 64-byte block, so the password is replaced by its digest, just as
    // hmac() treats a long key.
    EXPECT_EQ(pbkdf2Sha256(longKey, bytesOf("s"), 3, 32), pbkdf2Sha256(sha256(longKey), bytesOf("s"), 3, 32));
}

// Keccak-256 as used by Ethereum: first padding byte 0x01, not SHA-3's 0x06.
// 135 bytes take the single padding byte 0x81; 136 bytes a whole extra block.
TEST(Keccak, Vectors) {
    // The block here is 136 bytes. 135 and 271 leave room for one padding byte, 136 and 272 fill
    // their blocks and need another for padding alone, and 137 starts a second block with one byte
    // of data.
    const struct { size_t len; const char* hex; } cases[] = {
        {0, "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
        {1, "69c322e3248a5dfc29d73c5b0553b0185a35cd5bb6386747517ef7e53b15e287"},
        {135, "00ef96af9cf4b24c7f269d922294444a197d0a33638c2e56634c57e892103a8f"},
        {136, "742061bcad767ed4c4f5883b1dcb1aad11afdcc140dc469d953759b127b9f9ed"},
        {137, "e3371f61e770abf254c34239c3b0099ad90594507415bc81dd0a10b9692bbf2a"},
        {271, "4401c4afbe16ff911bdbf2d38e556e5b861f3fdf0f9d4306b1c46f6ae4f73584"},
        {272, "ac141fd7b0a0ffcd2e967254d508da3ec616596493c36fa304425647d90e6de5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        EXPECT_EQ(hexOf(keccak256(pattern(c.len, 7, 3))), c.hex);
    }
    EXPECT_NE(hexOf(keccak256({})), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");  // SHA3-256("")
}

TEST(Base64, Rfc4648) {
    // Three bytes make four characters. One byte left over gives two characters and "==", two
    // bytes give three and "=".
    const struct { const char* in; const char* out; } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) EXPECT_EQ(base64(bytesOf(c.in)), c.out) << c.in;
    // the last two letters of the alphabet and no line breaks on long input
    EXPECT_EQ(base64(Bytes{0xfb, 0xff, 0xbf}), "+/+/");
    // 300 bytes make 300 / 3 * 4 = 400 characters. All bits are set, so each 6-bit group is 63,
    // which is "/"; a line break or padding would spoil the comparison.
    const std::string longText = base64(Bytes(300, 0xff));
    EXPECT_EQ(longText, std::string(400, '/'));
}

// Either alphabet, fill and line breaks skipped, as the update role's parts
// may come; a stray last character makes no byte.
TEST(Base64, DecodesEitherAlphabetLoosely) {
    // "Zm9vY" carries 30 bits: three whole bytes come out and 6 bits are dropped. "+_=-/" mixes
    // both alphabets around a skipped "=", yet gives the same three bytes as "+/+/". In "=Zg" the
    // "=" comes first and must not end the decoding.
    const struct { const char* in; std::string out; } cases[] = {
        {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYmFy", "foobar"},
        {"Zm9v\r\nYmE=\n", "fooba"}, {"Zm 9v\tYg", "foob"}, {"Zm9vY", "foo"},
        {"+/+/", "\xfb\xff\xbf"}, {"-_-_", "\xfb\xff\xbf"}, {"+_=-/", "\xfb\xff\xbf"},
        {"***", ""}, {"=Zg", "f"},
    };
    for (const auto& c : cases) EXPECT_EQ(unbase64(c.in), c.out) << c.in;
    // 3000 bytes divide by three, so the text is 4000 characters without padding. The odd factor
    // 37 makes all 256 byte values occur.
    Bytes all(3000);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 37 + 11);
    const std::string text = base64(all);
    std::string broken;
    // Puts CR LF after every 76th character. The decoder must carry its place in the bit stream
    // across the 52 breaks this makes.
    for (std::size_t i = 0; i < text.size(); ++i) broken += text.substr(i, 1) + (i % 76 == 75 ? "\r\n" : "");
    EXPECT_EQ(unbase64(broken), std::string(all.begin(), all.end()));
}

TEST(Hex, OfBytes) {
    EXPECT_EQ(hexOf(Bytes{0x00, 0xff}), "00ff");
    EXPECT_EQ(hexOf(Bytes{0x01, 0xab, 0x9c}), "01ab9c");
    EXPECT_EQ(hexOf({}), "");
}

TEST(Hex, ToBytes) {
    // A failure and an empty input both give an empty vector, so a caller cannot tell them apart
    // by the result. In "0x0x12" the pair after the prefix is "0x", and in " 12" the first pair is
    // a space and "1"; both are bad pairs.
    const struct { const char* in; Bytes out; } cases[] = {
        {"0xAbCd", {0xab, 0xcd}},
        {"0XabCD", {0xab, 0xcd}},
        {"abc", {0xab}},           // odd last digit dropped
        {"0x1", {}},               // prefix and one digit
        {"1", {}},
        {"", {}},
        {"0x", {}},
        {"00ff", {0x00, 0xff}},
        {"12zz34", {}},            // a bad pair anywhere: nothing at all
        {"zz1234", {}},
        {"1234g", {0x12, 0x34}},   // the dropped odd digit is not read
        {"0x0x12", {}},            // only one prefix
        {" 12", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(hexBytes(c.in), c.out) << c.in;
    // With factor 1 and offset 0 byte i is i, so the round trip covers each byte value once.
    const Bytes all = pattern(256, 1, 0);
    EXPECT_EQ(hexBytes(hexOf(all)), all);
}

TEST(ByteCat, Joins) {
    // The expected vector stands in extra parentheses because the preprocessor would otherwise
    // split the macro's arguments at the commas inside its braces.
    EXPECT_EQ(bytesCat({1, 2}, {3}), (Bytes{1, 2, 3}));
    EXPECT_EQ(bytesCat({}, {3}), (Bytes{3}));
    EXPECT_EQ(bytesCat({1}, {}), (Bytes{1}));
}

}  // namespace
