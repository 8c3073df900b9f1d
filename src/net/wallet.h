// Wallet private keys from a seed phrase (BIP39 seed, BIP32 path
// m/44'/60'/0'/0/index) or from hex text. Pure functions; any thread.
// The system's Unicode normalisation is in wallet_win.cpp (ICU on the host).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/hash.h"

// 32-byte private key of m/44'/60'/0'/0/index. The phrase and the
// passphrase are brought to Unicode form NFKD, as BIP39 asks, and the phrase
// is lower-cased (ASCII); no word list or checksum test. Empty when either is
// not UTF-8 text that can be normalised (a key from the text as typed would
// differ from every other wallet's).
Bytes bip39Key(std::string_view phrase, uint32_t index, std::string_view passphrase);

// BIP32 private key of a path from the master key of `seed` (elements of
// 0x80000000 and above are hardened).
Bytes bip32Key(const Bytes& seed, const std::vector<uint32_t>& path);

// The key as the user entered it: 12 or more words (separated by any Unicode
// white space, the ideographic space U+3000 included) -> bip39Key of the words
// joined by single spaces with an empty passphrase; else 64 hex digits
// (optional 0x). Anything else -> empty.
Bytes walletKey(std::string_view text, uint32_t index);

// Unicode normalisation form KD of UTF-8 text; empty when the text is not
// UTF-8 or the system cannot normalise it. ASCII text comes back unchanged.
std::optional<std::string> nfkdOf(std::string_view utf8);
// The system side of nfkdOf, on UTF-16 text; empty on failure.
std::optional<std::u16string> systemNfkd(std::u16string_view text);

// The BIP39 English word list (2048 words, in order).
extern const char* const bip39English[2048];
// Index of a word in the list, or -1.
int bip39WordIndex(std::string_view word);
// Whether the phrase is a BIP39 English phrase with a correct checksum
// (12 to 24 words, a multiple of 3); for warnings in the key editor only.
bool bip39PhraseValid(std::string_view phrase);
// The phrase of 16 to 32 bytes of entropy (a multiple of 4); empty otherwise.
std::string bip39Phrase(const Bytes& entropy);
