// Wallet keys: BIP39 seed, BIP32 derivation along m/44'/60'/0'/0/index, hex keys.
#include "net/wallet.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "net/secp256k1.h"

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::vector<std::string_view> splitWords(std::string_view text) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i])) ++i;
        const size_t start = i;
        while (i < text.size() && !isSpace(text[i])) ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// IL below n: a value of n or more turns up with probability about 2^-127.
U256 belowN(U256 v, const U256& n) {
    while (!u256Less(v, n)) v = U256::subMod(n, v, n);
    return v;
}

}  // namespace

Bytes bip39Key(std::string_view phrase, uint32_t index, std::string_view passphrase) {
    Bytes password(phrase.begin(), phrase.end());
    for (auto& c : password)
        if (c >= 'A' && c <= 'Z') c = uint8_t(c - 'A' + 'a');
    Bytes salt = bytesOf("mnemonic");
    salt.insert(salt.end(), passphrase.begin(), passphrase.end());
    const Bytes seed = pbkdf2Sha512(password, salt, 2048, 64);

    constexpr uint32_t hard = 0x80000000u;
    return bip32Key(seed, {44 | hard, 60 | hard, 0 | hard, 0, index});
}

Bytes bip32Key(const Bytes& seed, const std::vector<uint32_t>& path) {
    const Bytes master = hmac(true, bytesOf("Bitcoin seed"), seed);
    Bytes key(master.begin(), master.begin() + 32);
    Bytes chain(master.begin() + 32, master.end());
    const U256 n = secpParams();

    constexpr uint32_t hard = 0x80000000u;
    for (const uint32_t elem : path) {
        // 33 bytes of key material, then the element big-endian
        Bytes data(37, 0);
        if (elem & hard) {
            std::copy(key.begin(), key.end(), data.begin() + 1);
        } else {
            const Bytes pub = secpCompressed(secpPublicKey(u256FromBytes(key)));
            if (pub.size() == 33) std::copy(pub.begin(), pub.end(), data.begin());  // a zero key has no point
        }
        for (int s = 0; s < 4; ++s) data[33 + s] = uint8_t(elem >> (24 - 8 * s));
        const Bytes i = hmac(true, chain, data);
        const U256 il = belowN(u256FromBytes(i.data(), 32), n);
        key = U256::addMod(n, il, u256FromBytes(key)).toBytes();
        chain.assign(i.begin() + 32, i.end());
    }
    return key;
}

Bytes walletKey(std::string_view text, uint32_t index) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    const auto words = splitWords(text);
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
    const auto it = std::lower_bound(bip39English, end, word,
                                     [](const char* a, std::string_view b) { return std::string_view(a) < b; });
    return it != end && std::string_view(*it) == word ? int(it - bip39English) : -1;
}

std::string bip39Phrase(const Bytes& entropy) {
    if (entropy.size() < 16 || entropy.size() > 32 || entropy.size() % 4) return {};
    const Bytes check = sha256(entropy);
    const size_t bits = entropy.size() * 8 + entropy.size() / 4;
    auto bitAt = [&](size_t i) {
        const uint8_t byte = i < entropy.size() * 8 ? entropy[i / 8] : check[(i - entropy.size() * 8) / 8];
        return (byte >> (7 - i % 8)) & 1;
    };
    std::string out;
    for (size_t w = 0; w < bits / 11; ++w) {
        int idx = 0;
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
    const size_t entBytes = words.size() * 11 * 32 / 33 / 8;
    Bytes entropy(entBytes, 0);
    for (size_t b = 0; b < entBytes * 8; ++b)
        if ((idx[b / 11] >> (10 - b % 11)) & 1) entropy[b / 8] |= uint8_t(0x80 >> (b % 8));
    std::string rebuilt;
    for (const auto& w : words) {
        if (!rebuilt.empty()) rebuilt += ' ';
        for (char c : w) rebuilt += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return bip39Phrase(entropy) == rebuilt;
}
