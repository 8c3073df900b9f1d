/*
 * Holds the market table and the conversions between codes, keys, titles and coin names. A market
 * is its row number, so functions check the range before they index the table. symbolTitle and
 * baseCoin first resolve the key through the catalogue and then add the table's name or code,
 * while coinName works on the text alone and asks a caller's predicate about wrapped coins.
 */
#include "core/markets.h"

#include <cstring>

#include "core/format.h"
#include "core/symbols.h"

// Empty until installed; marketName tests it first because calling an empty std::function throws.
std::function<std::optional<std::wstring>(Exch)> connNameHook;

// The position of a row is its Exch value, so inserting or moving one renumbers the markets after
// it. The row count must match marketCount: missing rows would be zero-filled, and parseMarket
// would then compare against a null code.
const MarketRow marketTable[marketCount] = {
    {"BNF", L"Binance: Futures", L"B", 0xF0B90B, false},
    {"BNS", L"Binance: Spot", L"B", 0xF0B90B, true},
    {"BYF", L"Bybit: Futures", L"By", 0xF7A600, false},
    {"BYS", L"Bybit: Spot", L"By", 0xF7A600, true},
    {"HLF", L"Hyperliquid: Futures", L"H", 0x50D2C1, false},
    {"HLS", L"Hyperliquid: Spot", L"H", 0x50D2C1, true},
    {"OKF", L"OKX: Futures", L"O", 0xE8EAED, false},
    {"OKS", L"OKX: Spot", L"O", 0xE8EAED, true},
    {"BGF", L"Bitget: Futures", L"Bg", 0x00C2D1, false},
    {"BGS", L"Bitget: Spot", L"Bg", 0x00C2D1, true},
    {"GTF", L"Gate: Futures", L"G", 0x2354E6, false},
    {"GTS", L"Gate: Spot", L"G", 0x2354E6, true},
    {"MXF", L"MEXC: Futures", L"M", 0x1972E2, false},
    {"MXS", L"MEXC: Spot", L"M", 0x1972E2, true},
    {"BXF", L"BingX: Futures", L"X", 0x2A54FF, false},
    {"BXS", L"BingX: Spot", L"X", 0x2A54FF, true},
    {"KCF", L"KuCoin: Futures", L"K", 0x23AF91, false},
    {"KCS", L"KuCoin: Spot", L"K", 0x23AF91, true},
    {"ASF", L"Aster: Futures", L"A", 0xE7C38C, false},
    {"ASS", L"Aster: Spot", L"A", 0xE7C38C, true},
    {"LTF", L"Lighter: Futures", L"L", 0x9AA0A6, false},
    {"LTS", L"Lighter: Spot", L"L", 0x9AA0A6, true},
    {"KRS", L"Kraken: Spot", L"Kr", 0x7B61FF, true},
    {"HXF", L"HTX: Futures", L"Hx", 0x1F7BF2, false},
    {"HXS", L"HTX: Spot", L"Hx", 0x1F7BF2, true},
    {"PLS", L"Poloniex: Spot", L"P", 0x00A87E, true},
};

// Writes `out` only on a match, so a caller's value survives a failed parse.
bool parseMarket(std::string_view code, Exch& out) {
    if (code.size() != 3) return false;
    for (Exch e = 0; e < marketCount; ++e) {
        if (code == marketTable[e].code) {
            out = e;
            return true;
        }
    }
    return false;
}

std::string exchPrefix(Exch e) {
    if (e < 0 || e >= marketCount) return {};
    return std::string(marketTable[e].code, 2);
}

// key() leaves the replay number out, so this suffix is what separates two replays of one symbol.
std::string retroKey(const SymbolInfo& s) {
    return s.key() + "#R" + std::to_string(s.replay);
}

// A market outside the table gives an empty code, and the label then starts with the space.
std::string symbolLabel(const SymbolInfo& s) {
    std::string r = (s.market >= 0 && s.market < marketCount) ? marketTable[s.market].code : "";
    r += ' ';
    r += s.base;
    r += '/';
    r += s.quote;
    return r;
}

std::string symbolText(const SymbolInfo& s) { return symbolLabel(s); }

std::wstring symbolTitle(std::string_view key) {
    SymbolInfo s = symbolByKey(key);
    if (s.symbol.empty()) return toWide(key);
    // pair() falls back to the exchange symbol for a key the catalogue does not
    // hold, so such a title still names the instrument instead of a bare "/".
    std::wstring r = toWide(s.pair());
    r += L" · ";
    if (s.market >= 0 && s.market < marketCount) r += marketTable[s.market].name;
    return r;
}

std::wstring marketName(Exch e) {
    // Asked before the range check, so the installed function also receives values outside the
    // table and must cope with them.
    if (connNameHook)
        if (std::optional<std::wstring> own = connNameHook(e)) return *own;
    if (e < 0 || e >= marketCount) return {};
    return marketTable[e].name;
}

bool isStable(std::string_view coin) {
    static constexpr std::string_view stables[] = {"USDT", "USDC", "USD",  "FDUSD", "USDE",
                                                   "USD1", "USDH", "DAI", "TUSD"};
    for (std::string_view s : stables)
        if (coin == s) return true;
    return false;
}

// Prefers the record's base coin; without one it cuts a known quote ending off the exchange
// symbol.
std::string baseCoin(std::string_view key) {
    SymbolInfo s = symbolByKey(key);
    if (s.symbol.empty()) return {};
    std::string coin = s.base;
    if (coin.empty()) {
        coin = s.symbol;
        static constexpr std::string_view endings[] = {"USDT", "USDC", "USD", "EUR",
                                                       "GBP",  "ZUSD", "ZEUR"};
        size_t best = 0;
        for (std::string_view end : endings) {
            // The longest ending wins: XBTZUSD matches both USD and ZUSD, and cutting ZUSD leaves
            // XBT. At least two characters must remain, so ABUSDT becomes AB but AUSDT stays
            // whole.
            if (coin.size() >= end.size() + 2 && coin.ends_with(end) && end.size() > best)
                best = end.size();
        }
        coin.resize(coin.size() - best);
        // Cutting USDT from BTC-USDT leaves "BTC-", so trailing separators go too; a symbol made
        // only of them ends up empty.
        while (!coin.empty() && (coin.back() == '-' || coin.back() == '/' || coin.back() == '_'))
            coin.pop_back();
    }
    if (coin.empty()) return {};
    std::string r = (s.market >= 0 && s.market < marketCount) ? marketTable[s.market].code : "";
    r += ':';
    r += coin;
    return r;
}

// The steps run in a fixed order, each on what the last one left: 1000kPEPE loses 1000 first, and
// only then does the k stand in front to be removed.
std::string coinName(std::string_view text, StripWrapped strip, const KnownCoin& known) {
    std::string_view t = text;
    if (size_t c = t.find(':'); c != std::string_view::npos) t = t.substr(c + 1);
    // Needs a character after the underscore; otherwise "BTC_" would pass the digit test with
    // nothing to check and lose its underscore.
    if (size_t u = t.rfind('_'); u != std::string_view::npos && u + 1 < t.size()) {
        bool digits = true;
        for (size_t i = u + 1; i < t.size(); ++i)
            if (t[i] < '0' || t[i] > '9') digits = false;
        if (digits) t = t.substr(0, u);
    }
    if (t.size() > 6 && t.ends_with("STOCK")) t.remove_suffix(5);
    // Longest first among the zeros: trying 1000 before 1000000 would turn 1000000MOG into 000MOG.
    static constexpr std::string_view prefixes[] = {"1000000", "100000", "10000", "1000", "1M"};
    for (std::string_view p : prefixes) {
        if (t.starts_with(p) && t.size() >= p.size() + 2) {
            t.remove_prefix(p.size());
            break;
        }
    }
    // Also guarantees that t[0] and t[1] exist for the checks below.
    if (t.size() <= 2) return std::string(t);
    if (t[0] == 'k' && t[1] >= 'A' && t[1] <= 'Z') t.remove_prefix(1);
    // `known` is tested before it is called, so an empty predicate means no stripping.
    if (strip == StripWrapped::Yes && t.size() > 3 && (t[0] == 'U' || t[0] == 'O') && known &&
        known(t.substr(1)))
        t.remove_prefix(1);
    return std::string(t);
}
