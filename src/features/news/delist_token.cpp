/*
 * Filters candidate words down to coin tokens: delistToken trims a quote suffix, tests length,
 * characters and stop words, then records the word in both list and seen.
 */
#include "features/news/delist_token.h"

#include <cstddef>

namespace {

constexpr std::size_t tokenMaxChars = 15;

const std::set<std::string, std::less<>>& stopWords() {
    static const std::set<std::string, std::less<>> words = {
        "UTC", "USD", "USDT", "USDC", "EUR", "API", "VIP", "EEA", "UAE", "FAQ",
        "KYC", "AI",  "ETF",  "IPO",  "OTC", "P2P", "CEO", "NFT", "TBA"};
    return words;
}

// The length test keeps "XUSDT" whole, while "ABUSDT" becomes "AB".
void stripSuffix(std::string_view& t, std::string_view suffix) {
    if (t.size() > 5 && t.size() >= suffix.size() && t.substr(t.size() - suffix.size()) == suffix)
        t.remove_suffix(suffix.size());
}

}  // namespace

void delistToken(std::string_view token, DelistTokens& out) {
    // The order matters: "BTCUSDCUSDT" loses USDT first, then USDC, leaving "BTC".
    stripSuffix(token, "USDT");
    stripSuffix(token, "USDC");
    if (token.empty() || token.size() > tokenMaxChars) return;
    bool letter = false;
    for (const char c : token) {
        const bool upper = c >= 'A' && c <= 'Z';
        if (!upper && !(c >= '0' && c <= '9')) return;
        letter = letter || upper;
    }
    // A word of digits alone, such as "2024", stops here.
    if (!letter || stopWords().count(token) != 0 || out.seen.count(token) != 0) return;
    out.seen.emplace(token);
    out.list.emplace_back(token);
}
