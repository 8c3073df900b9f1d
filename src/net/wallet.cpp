// Wallet keys: BIP39 seed, BIP32 derivation along m/44'/60'/0'/0/index, hex keys.
#include "net/wallet.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "net/secp256k1.h"

namespace {

// One code point of strict UTF-8 at text[i]: its length, 0 when the bytes
// there are no well-formed sequence (overlong, a surrogate, past U+10FFFF,
// cut short).
size_t utf8At(std::string_view text, size_t i, char32_t& cp) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = b(0);
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    // Leads 0x80 to 0xC1 get length 0: they are continuation bytes, or 0xC0 and 0xC1, which could
    // only begin an overlong two-byte form. 0xC3 gives 2, 0xE3 gives 3.
    const size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    // The length test has to come before the loop, since b(k) reads text with no bounds check of
    // its own.
    if (len == 0 || lead > 0xF4 || i + len > text.size()) return 0;
    // Keeps the payload bits of the lead: the mask is 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    char32_t v = lead & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        v = (v << 6) | (b(k) & 0x3F);
    }
    // Indexed by length. E0 80 AF would decode to 0x2F, below the 0x800 a three-byte form must
    // reach, so it is refused as overlong.
    static constexpr char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < least[len] || v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) return 0;
    cp = v;
    return len;
}

// The White_Space code points of Unicode.
bool isSpaceCode(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Length of the white space at text[i], 0 when none; bytes that are no UTF-8
// count as part of a word.
size_t spaceAt(std::string_view text, size_t i) {
    char32_t c = 0;
    const size_t len = utf8At(text, i, c);
    return len && isSpaceCode(c) ? len : 0;
}

// The words are views into text, so its storage must outlive them. Inside a word the scan moves
// one byte at a time; that cannot find a space in the middle of a character, because utf8At
// refuses a continuation byte as a lead.
std::vector<std::string_view> splitWords(std::string_view text) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < text.size()) {
        for (size_t n; i < text.size() && (n = spaceAt(text, i)) != 0;) i += n;
        const size_t start = i;
        while (i < text.size() && spaceAt(text, i) == 0) ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// Cuts only at the ends: the result runs from the start of the first word to the end of the last,
// with the white space between them kept. Both views must point into the same buffer.
std::string_view trimSpace(std::string_view text) {
    const auto words = splitWords(text);
    if (words.empty()) return {};
    const char* from = words.front().data();
    return std::string_view(from, size_t(words.back().data() + words.back().size() - from));
}

// U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and its low six bits are 0x29. Surrogates are not checked
// here; nfkdOf has ruled them out before the call.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// IL below n: a value of n or more turns up with probability about 2^-127.
U256 belowN(U256 v, const U256& n) {
    while (!u256Less(v, n)) v = U256::subMod(n, v, n);
    return v;
}

}  // namespace

std::optional<std::string> nfkdOf(std::string_view utf8) {
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(utf8);   // ASCII is its own NFKD
    std::u16string wide;
    // Enough for any input: sequences of one to three bytes give one UTF-16 unit, four bytes give
    // two.
    wide.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char32_t c = 0;
        const size_t len = utf8At(utf8, i, c);
        if (len == 0) return std::nullopt;
        if (c >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600, which splits into 0x3D and 0x200 and gives the pair
            // D83D DE00.
            wide += char16_t(0xD800 + ((c - 0x10000) >> 10));
            wide += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            wide += char16_t(c);
        }
        i += len;
    }
    const auto norm = systemNfkd(wide);
    if (!norm) return std::nullopt;
    std::string out;
    out.reserve(norm->size() * 3);
    for (size_t i = 0; i < norm->size(); ++i) {
        char32_t c = (*norm)[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < norm->size() && (*norm)[i + 1] >= 0xDC00 && (*norm)[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t((*norm)[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            return std::nullopt;   // a lone surrogate: the system gave no text
        }
        appendUtf8(out, c);
    }
    return out;
}

Bytes bip39Key(std::string_view phrase, uint32_t index, std::string_view passphrase) {
    // BIP39 seeds from the NFKD forms: a phrase typed with precomposed accents
    // or in another script gives the standard key only after this.
    const auto normPhrase = nfkdOf(phrase);
    const auto normPass = nfkdOf(passphrase);
    if (!normPhrase || !normPass) return {};
    Bytes password(normPhrase->begin(), normPhrase->end());
    // Lower-casing follows normalisation so that letters NFKD turns into ASCII, such as a
    // full-width A, are caught too. The passphrase keeps its case, since there it is significant.
    for (auto& c : password)
        if (c >= 'A' && c <= 'Z') c = uint8_t(c - 'A' + 'a');
    Bytes salt = bytesOf("mnemonic");
    salt.insert(salt.end(), normPass->begin(), normPass->end());
    const Bytes seed = pbkdf2Sha512(password, salt, 2048, 64);

    constexpr uint32_t hard = 0x80000000u;
    // The first three elements are hardened, the last two are not. The index is passed on as it
    // is, so a value of 0x80000000 or more would select a hardened child.
    return bip32Key(seed, {44 | hard, 60 | hard, 0 | hard, 0, index});
}

// Each HMAC gives 64 bytes: the left half makes the key, the right half is the chain code that
// keys the next HMAC. An empty path returns the master key itself.
Bytes bip32Key(const Bytes& seed, const std::vector<uint32_t>& path) {
    const Bytes master = hmac(true, bytesOf("Bitcoin seed"), seed);
    Bytes key(master.begin(), master.begin() + 32);
    Bytes chain(master.begin() + 32, master.end());
    const U256 n = secpParams();

    constexpr uint32_t hard = 0x80000000u;
    for (const uint32_t elem : path) {
        // 33 bytes of key material, then the element big-endian
        Bytes data(37, 0);
        // A hardened child hashes a zero byte and the parent's private key; an ordinary one hashes
        // the 33-byte compressed public key. Both fill exactly the first 33 bytes, so the element
        // starts at offset 33.
        if (elem & hard) {
            std::copy(key.begin(), key.end(), data.begin() + 1);
        } else {
            const Bytes pub = secpCompressed(secpPublicKey(u256FromBytes(key)));
            if (pub.size() == 33) std::copy(pub.begin(), pub.end(), data.begin());  // a zero key has no point
        }
        for (int s = 0; s < 4; ++s) data[33 + s] = uint8_t(elem >> (24 - 8 * s));
        const Bytes i = hmac(true, chain, data);
        const U256 il = belowN(u256FromBytes(i.data(), 32), n);
        // The child key is the left half plus the parent key modulo n, so the parent must still be
        // in key here.
        key = U256::addMod(n, il, u256FromBytes(key)).toBytes();
        chain.assign(i.begin() + 32, i.end());
    }
    return key;
}

Bytes walletKey(std::string_view text, uint32_t index) {
    text = trimSpace(text);
    const auto words = splitWords(text);
    // The spacing is rebuilt because the phrase is hashed byte for byte: a tab or a double blank
    // left in it would give another key. Fewer than 12 words fall through to the hex reading.
    if (words.size() >= 12) {
        std::string joined;
        for (const auto& w : words) {
            if (!joined.empty()) joined += ' ';
            joined += w;
        }
        return bip39Key(joined, index, "");
    }
    Bytes key = hexBytes(text);
    // A hex text that is not a whole key, or that is 0 or n and above (no
    // valid secp256k1 private key), is reported to the user as a bad key.
    if (key.size() != 32) return {};
    const U256 d = u256FromBytes(key);
    if (d.isZero() || !u256Less(d, secpParams())) return {};
    return key;
}

int bip39WordIndex(std::string_view word) {
    const auto end = bip39English + 2048;
    // The search needs the list in ascending byte order. It finds the first entry not below the
    // word, which may be another word or the end, hence the test for equality.
    const auto it = std::lower_bound(bip39English, end, word,
                                     [](const char* a, std::string_view b) { return std::string_view(a) < b; });
    return it != end && std::string_view(*it) == word ? int(it - bip39English) : -1;
}

std::string bip39Phrase(const Bytes& entropy) {
    if (entropy.size() < 16 || entropy.size() > 32 || entropy.size() % 4) return {};
    const Bytes check = sha256(entropy);
    // One checksum bit goes with every 32 bits of entropy: 16 bytes make 128 + 4 = 132 bits, or 12
    // words; 32 bytes make 256 + 8 = 264, or 24.
    const size_t bits = entropy.size() * 8 + entropy.size() / 4;
    auto bitAt = [&](size_t i) {
        const uint8_t byte = i < entropy.size() * 8 ? entropy[i / 8] : check[(i - entropy.size() * 8) / 8];
        return (byte >> (7 - i % 8)) & 1;
    };
    std::string out;
    for (size_t w = 0; w < bits / 11; ++w) {
        int idx = 0;
        // Eleven bits, highest first, make an index from 0 to 2047, so it stays within the list.
        for (size_t b = 0; b < 11; ++b) idx = idx << 1 | bitAt(w * 11 + b);
        if (!out.empty()) out += ' ';
        out += bip39English[idx];
    }
    return out;
}

bool bip39PhraseValid(std::string_view phrase) {
    const auto words = splitWords(phrase);
    if (words.size() < 12 || words.size() > 24 || words.size() % 3) return false;
    std::vector<int> idx;
    for (const auto& w : words) {
        std::string lower(w);
        for (auto& c : lower)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        const int i = bip39WordIndex(lower);
        if (i < 0) return false;
        idx.push_back(i);
    }
    // Takes the checksum bits off again: 12 words are 132 bits, of which 128 are entropy, so 16
    // bytes.
    const size_t entBytes = words.size() * 11 * 32 / 33 / 8;
    Bytes entropy(entBytes, 0);
    for (size_t b = 0; b < entBytes * 8; ++b)
        if ((idx[b / 11] >> (10 - b % 11)) & 1) entropy[b / 8] |= uint8_t(0x80 >> (b % 8));
    std::string rebuilt;
    for (const auto& w : words) {
        if (!rebuilt.empty()) rebuilt += ' ';
        for (char c : w) rebuilt += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    // The checksum bits of the input were not copied into entropy. Encoding the entropy again
    // computes the right ones, so a wrong checksum shows up as a different last word.
    return bip39Phrase(entropy) == rebuilt;
}
