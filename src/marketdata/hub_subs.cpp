// The shared-group share of each market: which group its streams join, the
// texts that subscribe and unsubscribe it there and the keys that pick its
// frames out of the group's traffic. Hosts come from the exchange
// descriptions or from the protocol's own SockSpec.
#include <cctype>

#include "core/market.h"
#include "core/markets.h"
#include "marketdata/hub_feed.h"
#include "net/exchanges.h"

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string streamHost(int market) {
    const MarketNet* net = marketNet(market);
    return net ? net->at(HostRole::PublicStream).host : "";
}

int streamPort(int market) {
    const MarketNet* net = marketNet(market);
    return net ? net->at(HostRole::PublicStream).port : 443;
}

// One Binance futures group: a single stream of the market on its own path.
ShareSpec binanceFuturesGroup(const std::string& lsym, const char* path, const char* suffix) {
    ShareSpec s;
    s.shared = true;
    s.host = streamHost(0);
    s.port = streamPort(0);
    s.path = path;
    s.perSocket = 20;
    s.pacingMs = 250;
    std::string stream = lsym + suffix;
    s.subscribe = {R"({"method":"SUBSCRIBE","params":[")" + stream + R"("],"id":1})"};
    s.unsubscribe = {R"({"method":"UNSUBSCRIBE","params":[")" + stream + R"("],"id":2})"};
    s.matchKeys = {R"("stream":")" + stream + "\""};
    return s;
}

// Book and trades of one Binance spot or Aster market in one stream list.
ShareSpec binanceCombined(int market, const std::string& lsym) {
    ShareSpec s;
    s.shared = true;
    s.host = streamHost(market);
    s.port = streamPort(market);
    s.path = "/stream";
    bool futures = !marketTable[market].spot;
    std::string streams = "[\"" + lsym + "@depth@100ms\",\"" + lsym + (futures ? "@aggTrade" : "@trade") + "\"]";
    s.subscribe = {R"({"method":"SUBSCRIBE","params":)" + streams + R"(,"id":1})"};
    s.unsubscribe = {R"({"method":"UNSUBSCRIBE","params":)" + streams + R"(,"id":2})"};
    s.matchKeys = {R"("stream":")" + lsym + "@"};
    s.pacingMs = 250;
    s.perSocket = 10;
    return s;
}

// Shared exactly when the protocol needs one socket; takes its endpoint,
// texts and keep-alive. False leaves the market on sockets of its own.
bool copySockSpec(ShareSpec& s, Market& m, Proto& proto) {
    std::vector<SockSpec> sockList = proto.sockSpecs(m);
    if (sockList.size() != 1) return false;
    const SockSpec& one = sockList.front();
    s.shared = true;
    s.host = one.host;
    s.path = one.path;
    s.port = one.port;
    s.subscribe = one.subscribe;
    s.unsubscribe.clear();
    for (const std::string& text : one.subscribe) s.unsubscribe.push_back(unsubscribeText(text));
    s.pingText = one.pingText;
    s.pingMs = one.pingMs;
    s.textsFromProto = true;
    return true;
}

}  // namespace

std::string unsubscribeText(const std::string& subscribe) {
    std::string out = subscribe;
    static const std::string lowerVerb = "\"subscribe\"";
    static const std::string upperVerb = "\"SUBSCRIBE\"";
    if (std::size_t at = out.find(lowerVerb); at != std::string::npos) {
        out.replace(at, lowerVerb.size(), "\"unsubscribe\"");
    } else if (std::size_t up = out.find(upperVerb); up != std::string::npos) {
        out.replace(up, upperVerb.size(), "\"UNSUBSCRIBE\"");
    }
    return out;
}

ShareSpec hubSubMessages(int market, Market& m, Proto& proto) {
    std::string sym, base, quote;
    {
        std::lock_guard lock(m.mu);
        sym = m.info.symbol;
        base = m.info.base;
        quote = m.info.quote;
    }
    ShareSpec s;
    switch (market) {
    case 0: {  // BNF: the book and the trades travel on two paths of one host
        std::string lsym = lower(sym);
        s = binanceFuturesGroup(lsym, "/public/stream", "@depth@100ms");
        s.extra.push_back(binanceFuturesGroup(lsym, "/market/stream", "@aggTrade"));
        return s;
    }
    case 1:    // BNS
    case 18:   // ASF
    case 19:   // ASS
        return binanceCombined(market, lower(sym));
    case 2: case 3: case 6: case 7: case 8: case 9: case 10: case 11: case 25: {
        if (!copySockSpec(s, m, proto)) return s;
        if (market == 8 || market == 9) {  // Bitget: "TYPE:ID", spot symbols have no type
            std::size_t colon = sym.find(':');
            std::string type = colon == std::string::npos ? "SPOT" : sym.substr(0, colon);
            std::string id = colon == std::string::npos ? sym : sym.substr(colon + 1);
            s.matchKeys = {R"("instType":")" + type + "\"", R"("instId":")" + id + "\""};
        } else if (market == 11) {  // GTS: book frames name the symbol only inside "ob.SYM.…"
            s.matchKeys = {"\"" + sym + "\"||ob." + sym + "."};
        } else if (market == 25) {
            s.matchKeys = {R"("symbol":")" + sym + "\""};
            s.perSocket = 20;
        } else {
            s.matchKeys = {"\"" + sym + "\""};
            if (market == 6 || market == 7) s.perSocket = 20;
            // Bybit answers every subscribe text once, in order, naming no symbol.
            if (market == 2 || market == 3) s.answerKey = R"("op":"subscribe")";
        }
        return s;
    }
    case 22:  // KRS: frames name the pair, not the exchange symbol
        if (!copySockSpec(s, m, proto)) return s;
        s.matchKeys = {R"("symbol":")" + base + "/" + quote + "\""};
        s.perSocket = 4;
        s.pacingMs = 150;
        s.maxSockets = 15;
        return s;
    default:
        return s;
    }
}
