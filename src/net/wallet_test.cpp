/*
 * Checks the wallet key code from the word list up to the finished key, mostly against published
 * vectors. Seeds cannot be read out of bip39Key, so the tests compute them with PBKDF2 directly,
 * or feed the published seed to bip32Key and compare the keys that result. Other tests hold two
 * spellings of one phrase against each other, or check that bad text yields an empty result. Since
 * two empty keys would compare equal, several tests assert a length of 32 bytes before they
 * compare.
 */
#include "net/wallet.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "net/secp256k1.h"

namespace {

// The phrase of 16 zero bytes. Eleven words take index 0; the last has seven zero entropy bits and
// the checksum bits 0011, which makes index 3, "about".
const char* const abandonAbout =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
// m/44'/60'/0'/0/0 of that phrase as common Ethereum wallets derive it
const char* const abandonKey = "1ab42cc412b618bdea3a599e3c9bae199ebf030895b039e9db1e30dafb12b727";

TEST(Bip39Words, ListIsTheStandardOne) {
    std::string file;
    for (const char* w : bip39English) {
        file += w;
        // Every word is followed by a newline, the last one too; the digest below holds only for
        // that form. It pins the spelling and the order of all entries at once.
        file += '\n';
    }
    EXPECT_EQ(hexOf(sha256(bytesOf(file))), "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
    EXPECT_EQ(bip39WordIndex("abandon"), 0);
    EXPECT_EQ(bip39WordIndex("zoo"), 2047);
    EXPECT_EQ(bip39WordIndex("wrong"), 2037);
    // Sorts after the last entry, so the search runs to the end of the list, which must not be
    // read.
    EXPECT_EQ(bip39WordIndex("zooo"), -1);
    // The search stops at the first entry here, and only the test for equality keeps the result
    // from being 0.
    EXPECT_EQ(bip39WordIndex(""), -1);
}

// The BIP39 vectors (passphrase "TREZOR"): entropy -> phrase through the
// embedded list, phrase -> seed through PBKDF2-HMAC-SHA512.
TEST(Bip39, TrezorVectors) {
    const struct { const char* entropy; const char* phrase; const char* seed; } cases[] = {
        {"00000000000000000000000000000000", abandonAbout,
         "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e53495531f09a6987599d18264c1e1c92f2cf141630c7a3c4ab7c81b2f001698e7463b04"},
        {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f", "legal winner thank year wave sausage worth useful legal winner thank yellow",
         "2e8905819b8723fe2c1d161860e5ee1830318dbf49a83bd451cfb8440c28bd6fa457fe1296106559a3c80937a1c1069be3a3a5bd381ee6260e8d9739fce1f607"},
        {"ffffffffffffffffffffffffffffffff", "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong",
         "ac27495480225222079d7be181583751e86f571027b0497b5b5d11218e0a8a13332572917f0f8e5a589620c6f15b11c61dee327651a14c34e18231052e48c069"},
        {"000000000000000000000000000000000000000000000000",
         "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
         "abandon abandon abandon abandon agent",
         "035895f2f481b1b0f01fcf8c289c794660b289981a78f8106447707fdd9666ca06da5a9a565181599b79f53b844d8a71dd9f439c52a3d7b3e8a79c906ac845fa"},
        {"68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7c",
         "hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy gospel tennis "
         "maple dilemma loan word shrug inflict delay length",
         "64c87cde7e12ecf6704ab95bb1408bef047c22db4cc7491c4271d170a1b213d20b385bc1588d9c7b38f1b39d415665b8a9030c9ec653d75e65f847d8fc1fc440"},
        {"9e885d952ad362caeb4efe34a8e91bd2", "ozone drill grab fiber curtain grace pudding thank cruise elder eight picnic",
         "274ddc525802f7c828d8ef7ddbcdc5304e87ac3535913611fbbfa986d0c9e5476c91689f9c8a54fd55bd38606aa6a8595ad213d4c9c9f9aca3fb217069a41028"},
    };
    // Each row is checked in both directions: entropy to phrase, and phrase back through the
    // checksum test. The seed comes from PBKDF2 called directly, with the salt written out as
    // "mnemonic" plus the passphrase.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phrase);
        EXPECT_EQ(bip39Phrase(hexBytes(c.entropy)), c.phrase);
        EXPECT_TRUE(bip39PhraseValid(c.phrase));
        EXPECT_EQ(hexOf(pbkdf2Sha512(bytesOf(c.phrase), bytesOf("mnemonicTREZOR"), 2048, 64)), c.seed);
    }
    // the passphrase goes into the salt
    const Bytes seed = hexBytes(cases[0].seed);
    const uint32_t h = 0x80000000u;
    // Ties the published seed to bip39Key. A passphrase that was dropped or put in the wrong place
    // would change the seed and with it the key.
    EXPECT_EQ(bip39Key(abandonAbout, 3, "TREZOR"), bip32Key(seed, {44 | h, 60 | h, 0 | h, 0, 3}));
}

TEST(Bip39, PhraseCheck) {
    // The last word has index 0 and so carries the checksum bits 0000, where 16 zero bytes need
    // 0011.
    EXPECT_FALSE(bip39PhraseValid("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon"));
    EXPECT_FALSE(bip39PhraseValid("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about"));
    // The last word is not in the list, so this fails at the lookup, before any checksum is
    // computed.
    EXPECT_FALSE(bip39PhraseValid("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abuot"));
    // Capitals and stray white space do not count against a phrase: the words are split and
    // lower-cased before they are compared.
    EXPECT_TRUE(bip39PhraseValid("  ZOO zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo Wrong\n"));
    // One byte below the shortest entropy and, in the next line, one above the longest.
    EXPECT_EQ(bip39Phrase(Bytes(15, 0)), "");
    EXPECT_EQ(bip39Phrase(Bytes(33, 0)), "");
}

// Japanese BIP39 vectors: words separated by the ideographic space U+3000, a
// passphrase with compatibility characters and precomposed kana. The seed is
// taken from the NFKD forms of both.
const char* const jpPassphrase = "㍍ガバヴァぱばぐゞちぢ十人十色";
const struct { const char* phrase; const char* seed; } jpVectors[] = {
    {"あい　あい　あい　あい　あい　あい　あい　あい　あい　あい　あい　あお",
     "1ff80dd485191668ebd554f7b87be1edb936d25d55a281b853c3afc250673b50cca471a12bc1a202b7316a2adb4937cd0b9aed1238e7636f4ccf86427a17d743"},
    {"そむりえ　えり　あせ　けいれき　むさぼる　ちぬり　ほきょう　きふく　てはい　あに　せんし　きおち",
     "44cfebbfbb15626b777acac82572baed7d3b34af6b43c47be3eb9f074cb0d14deeb5301a24a895e3fbb13edfbb1e95e28795bee85d36825c925edd5663ee69f0"},
    {"ぬま　ひろう　おけ　さみだれ　すめし　りゆう　ぎむ　そよかぜ　あめ　いわう　はて　じつじ　たさい　たのしみ　らち　ふかい　"
     "もんく　ふまん",
     "83acbcb6c889f4e9fe752792e020ebb1b265a22869065aa34ade2ad2adcf2fac63976b20bb40da48b5ba5a77d7a25e8139a7c1e0638442cb0e1ff5a4d843b777"},
    {"こくご　てんかい　たこやき　そうりょ　ちる　ふへん　とる　はいせん　ひえる　ほっさ　たいひ　とうむぎ　ちみどろ　こうそう　"
     "せんそう　ほる　けつえき　こふう　ひめ　あひる　はっくつ　こしつ　くいず　さんざん",
     "014d28e34f07803793b3137b0361b5899594b81efe6ecd0226ca7955eb29efda12226327c054f0d28c81dfa970ec5345fb766d4e37cd11eacf70d85b0fb825d3"},
};

// The search resumes behind the inserted text, so a replacement that contains the searched string
// is not replaced again. The searched string must not be empty: it would match at every position
// and the loop would not end.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

// The phrase and the passphrase went into the seed as typed, so these gave
// other keys than every standard wallet.
TEST(Bip39, JapaneseVectorsNormaliseToNfkd) {
    const uint32_t h = 0x80000000u;
    for (const auto& c : jpVectors) {
        SCOPED_TRACE(c.phrase);
        // The published seed already includes the passphrase, so bip32Key takes it directly, while
        // bip39Key has to normalise both texts to arrive at the same key.
        EXPECT_EQ(bip39Key(c.phrase, 0, jpPassphrase), bip32Key(hexBytes(c.seed), {44 | h, 60 | h, 0 | h, 0, 0}));
        // walletKey takes the ideographic spaces as word breaks.
        const Bytes key = walletKey(c.phrase, 5);
        ASSERT_EQ(key.size(), 32u);
        // bip39Key gets the phrase with its ideographic spaces, walletKey joins the words with
        // plain ones. The keys agree because NFKD turns U+3000 into U+0020.
        EXPECT_EQ(key, bip39Key(c.phrase, 5, ""));
        EXPECT_EQ(key, walletKey(replaceAll(c.phrase, "　", " "), 5));
    }
}

// In each row the two texts differ in bytes but share one NFKD form. Every text has at least 12
// words, so walletKey takes it as a phrase. The full-width row also depends on the order in
// bip39Key: U+FF21 becomes "A" first and is lower-cased after that.
TEST(Bip39, PrecomposedAndDecomposedTextGiveOneKey) {
    const struct { const char* name; std::string a, b; } cases[] = {
        {"accent", "caf\xC3\xA9 " + std::string(abandonAbout), "cafe\xCC\x81 " + std::string(abandonAbout)},
        {"kana with voicing mark", "が ぎ ぐ げ ご ざ じ ず ぜ ぞ だ ぢ", "か\xE3\x82\x99 き\xE3\x82\x99 く\xE3\x82\x99 "
         "け\xE3\x82\x99 こ\xE3\x82\x99 さ\xE3\x82\x99 し\xE3\x82\x99 す\xE3\x82\x99 せ\xE3\x82\x99 そ\xE3\x82\x99 "
         "た\xE3\x82\x99 ち\xE3\x82\x99"},
        {"full-width letters", "\xEF\xBC\xA1" + std::string(abandonAbout), "A" + std::string(abandonAbout)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes a = walletKey(c.a, 0);
        ASSERT_EQ(a.size(), 32u);
        // Equality alone would also hold if both texts were refused, which the length assertion
        // above excludes.
        EXPECT_EQ(a, walletKey(c.b, 0));
        EXPECT_EQ(bip39Key(abandonAbout, 0, c.a), bip39Key(abandonAbout, 0, c.b));   // the passphrase too
    }
}

// The optional keeps an empty text, which is a valid result, apart from a refusal. The refused
// rows reach different checks in utf8At: C3 and E9 at the end of the text are cut short, C0 is no
// valid lead, and ED A0 80 decodes to the surrogate 0xD800. The four-byte character passes through
// a surrogate pair on the way in and out.
TEST(Nfkd, FormsAndRefusals) {
    const struct { const char* name; std::string in; std::optional<std::string> out; } cases[] = {
        {"ASCII as it is", "Abc 12", "Abc 12"},
        {"empty", "", ""},
        {"compatibility sign", "㍍", "メートル"},
        {"precomposed accent", "\xC3\xA9", "e\xCC\x81"},
        {"ideographic space", "あ　い", "あ い"},
        {"four-byte character", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"broken sequence", "a\xC3", std::nullopt},
        {"overlong slash", "\xC0\xAF", std::nullopt},
        {"encoded surrogate", "\xED\xA0\x80", std::nullopt},
        {"Latin-1 byte", "caf\xE9", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nfkdOf(c.in), c.out);
    }
    // No key from text that is no UTF-8: it would match no other wallet.
    EXPECT_TRUE(bip39Key("caf\xE9 abandon", 0, "").empty());
    EXPECT_TRUE(bip39Key(abandonAbout, 0, "caf\xE9").empty());
}

// BIP32 test vectors 1 and 2 (private keys along their chains).
TEST(Bip32, PublishedVectors) {
    const uint32_t h = 0x80000000u;
    // Each row extends the path of the one before by one element, so the first row that fails
    // shows the step that went wrong. The empty path checks the master key alone, and the rows mix
    // hardened and ordinary steps.
    const struct { const char* seed; std::vector<uint32_t> path; const char* key; } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", {}, "e8f32e723decf4051aefac8e2c93c9c5b214313817cdb01a1494b917c8436b35"},
        {"000102030405060708090a0b0c0d0e0f", {0 | h}, "edb2e14f9ee77d26dd93b4ecede8d16ed408ce149b6cd80b0715a2d911a0afea"},
        {"000102030405060708090a0b0c0d0e0f", {0 | h, 1}, "3c6cb8d0f6a264c91ea8b5030fadaa8e538b020f0a387421a12de9319dc93368"},
        {"000102030405060708090a0b0c0d0e0f", {0 | h, 1, 2 | h}, "cbce0d719ecf7431d88e6a89fa1483e02e35092af60c042b1df2ff59fa424dca"},
        {"000102030405060708090a0b0c0d0e0f", {0 | h, 1, 2 | h, 2}, "0f479245fb19a38a1954c5c7c0ebab2f9bdfd96a17563ef28a6a4b1a2a764ef4"},
        {"000102030405060708090a0b0c0d0e0f", {0 | h, 1, 2 | h, 2, 1000000000},
         "471b76e389e528d6de6d816857e012c5455051cad6660850e58372a6c3e6e7c8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(hexOf(bip32Key(hexBytes(c.seed), c.path)), c.key);
    }
    const char* v2 = "fffcf9f6f3f0edeae7e4e1dedbd8d5d2cfccc9c6c3c0bdbab7b4b1aeaba8a5a29f9c999693908d8a8784817e7b7875726f6c696663605d5a5754514e4b484542";
    // Starts with an ordinary step, so the public key of the master is needed at once. 2147483647
    // | h is 0xFFFFFFFF, the largest value an element can have.
    const struct { std::vector<uint32_t> path; const char* key; } chain2[] = {
        {{}, "4b03d6fc340455b363f51020ad3ecca4f0850280cf436c70c727923f6db46c3e"},
        {{0}, "abe74a98f6c7eabee0428f53798f0ab8aa1bd37873999041703c742f15ac7e1e"},
        {{0, 2147483647 | h}, "877c779ad9687164e9c2f4f0f4ff0340814392330693ce95a58fe18fd52e6e93"},
        {{0, 2147483647 | h, 1}, "704addf544a06e5ee4bea37098463c23613da32020d604506da8c0518e1da4b7"},
        {{0, 2147483647 | h, 1, 2147483646 | h}, "f1c7c871a54a804afe328b4c83a1c33b8e5ff48f5087273f04efa83b247d6a2d"},
        {{0, 2147483647 | h, 1, 2147483646 | h, 2}, "bb7d39bdb83ecf58f2fd82b6d918341cbef428661ef01ab97c28a4842125ac23"},
    };
    for (const auto& c : chain2) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(hexOf(bip32Key(hexBytes(v2), c.path)), c.key);
    }
}

TEST(Bip39Key, EthereumDerivation) {
    EXPECT_EQ(hexOf(bip39Key(abandonAbout, 0, "")), abandonKey);
    // and its address
    const AffinePoint pub = secpPublicKey(u256FromBytes(hexBytes(abandonKey)));
    // An Ethereum address is the last 20 bytes of the Keccak-256 hash over x and y, without the 04
    // byte that starts an uncompressed public key.
    const Bytes h = keccak256(bytesCat(pub.x.toBytes(), pub.y.toBytes()));
    EXPECT_EQ(hexOf(Bytes(h.begin() + 12, h.end())), "9858effd232b4033e47d90003d41ec34ecaeda94");
    // Guards against an index that is accepted but never reaches the derivation.
    EXPECT_NE(bip39Key(abandonAbout, 1, ""), bip39Key(abandonAbout, 0, ""));
}

TEST(WalletKey, Phrases) {
    const std::string key = abandonKey;
    // The literals are broken after the escapes because a hex escape takes in all hex digits that
    // follow: the "a" and "b" of "abandon" would otherwise become part of it.
    const struct { const char* name; std::string text; } same[] = {
        {"single blanks", abandonAbout},
        {"blanks, tabs and line breaks",
         "\r\n\t abandon  abandon\tabandon\nabandon \r\nabandon\vabandon\fabandon abandon   abandon abandon abandon\t\tabout \n"},
        {"capitals", "ABANDON Abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon ABOUT"},
        {"Unicode white space",
         "\xE3\x80\x80" "abandon\xC2\xA0" "abandon\xE2\x80\x83" "abandon\xE2\x80\xA9" "abandon\xC2\x85" "abandon\xE1\x9A\x80"
         "abandon\xE2\x80\xAF" "abandon\xE2\x81\x9F" "abandon\xE2\x80\xA8" "abandon abandon abandon\xE3\x80\x80" "about\xE3\x80\x80"},
    };
    // Every spelling must give the very key of the plain phrase, so separators, outer white space
    // and capitals may leave no trace in the hashed text.
    for (const auto& c : same) EXPECT_EQ(hexOf(walletKey(c.text, 0)), key) << c.name;
    // no word list or checksum test: 12 words of anything are a phrase
    EXPECT_EQ(walletKey("a b c d e f g h i j k l", 0), bip39Key("a b c d e f g h i j k l", 0, ""));
    EXPECT_EQ(walletKey(abandonAbout, 2), bip39Key(abandonAbout, 2, ""));
}

TEST(WalletKey, HexAndRejects) {
    const std::string hex64 = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
    const Bytes want = hexBytes(hex64);
    // The accepted rows are compared with this value, so the test stops here if the reference
    // itself could not be read.
    ASSERT_EQ(want.size(), 32u);
    // The rejected rows fail at different points: 62 and 66 digits give 31 and 33 bytes, eleven
    // words are too few for a phrase and are read as hex, and the last three have the right length
    // but lie outside 1 to n - 1.
    const struct { const char* name; std::string text; bool ok; } cases[] = {
        {"64 digits", hex64, true},
        {"0x prefix", "0x" + hex64, true},
        {"0X prefix and blanks", "  0X" + hex64 + "\r\n", true},
        {"upper case", "4C0883A69102937D6231471B5DBB6204FE5129617082792AE468D01A3F362318", true},
        {"62 digits", hex64.substr(0, 62), false},
        {"66 digits", hex64 + "00", false},
        {"11 words", "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about", false},
        {"bad digit", hex64.substr(0, 63) + "g", false},
        {"empty", "", false},
        {"blanks only", " \t\n", false},
        {"a zero key", std::string(64, '0'), false},
        {"the group order", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141", false},
        {"above the order", std::string(64, 'f'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes got = walletKey(c.text, 0);
        if (c.ok) {
            EXPECT_EQ(got, want);
        } else {
            EXPECT_TRUE(got.empty());
        }
    }
    // The largest valid key. With the row for the group order above, it fixes the upper bound to
    // the exact value.
    EXPECT_EQ(walletKey("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364140", 0).size(), 32u);  // n - 1
}

}  // namespace
