// The coin tokens of a delisting announcement's text: one candidate word at a
// time is trimmed of a quote suffix, checked and added once. Any thread; the
// stop words are built on first use.
#pragma once
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The accepted tokens in the order they were first met, and their set.
struct DelistTokens {
    std::vector<std::string> list;
    std::set<std::string, std::less<>> seen;
};

// "BTCUSDT" adds BTC: a trailing "USDT", then a trailing "USDC", goes while
// the token is longer than 5 characters. Taken: 1 to 15 upper-case letters
// and digits with at least one letter, not a stop word (USDT, USD, KYC, ...).
void delistToken(std::string_view token, DelistTokens& out);
