/*
 * Builds the plan of private account sockets for one connector and market, and holds the handlers
 * that read what those sockets deliver. privSpec finds the connector's real type and calls its
 * builder, which makes the REST calls it needs, signs the frames and returns a PrivSpec with URLs,
 * opening frames, ping settings and a handler. For exchanges with a separate login, the opening
 * frame only logs in, and in several cases the handler sends the subscription once the reply
 * confirms it. Handlers return 1 for account data, 0 for other traffic and -1 for a refusal or a
 * lost stream, with the reason in note. Handlers and renewals outlive the builder, so they capture
 * values or shared pointers and not the connector reference.
 */
#include "accounts/priv_sockets.h"

#include <cmath>
#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>

#include "accounts/priv_onchain.h"
#include "accounts/priv_parsers.h"
#include "core/data_folder.h"
#include "core/json.h"
#include "marketdata/exchange_helpers.h"
#include "marketdata/gate_priv.h"
#include "net/clock.h"
#include "net/exchanges.h"
#include "net/hash.h"
#include "net/hosts.h"
#include "ui/shared_geometry.h"
#include "venues/binance_live.h"
#include "venues/bitget_live.h"
#include "venues/bingx_live.h"
#include "venues/bybit_live.h"
#include "venues/gate_live.h"
#include "venues/hyperliquid_live.h"
#include "venues/kucoin_live.h"
#include "venues/lighter_live.h"
#include "venues/mexc_live.h"
#include "venues/kraken_live.h"
#include "venues/okx_live.h"
#include "venues/poloniex_live.h"

namespace {

// A market index outside the table counts as not spot, so the builders below take their futures
// branch for it.
bool spotOf(Exch m) { return m >= 0 && m < marketCount && marketTable[m].spot; }
// The range test must stay first, because the code comparison indexes marketTable with m.
bool isCode(Exch m, std::string_view code) { return m >= 0 && m < marketCount && code == marketTable[m].code; }

// "wss://" + the market's host of the role + ":" port (when not 443) + path.
std::string wssUrl(Exch m, HostRole role, const std::string& path) {
    const int port = exchangePort(m, role);
    return "wss://" + exchangeHost(m, role) + (port == 443 ? std::string() : ":" + std::to_string(port)) + path;
}

// Returns a reference, so the fallback for a market without a network row is a static object that
// outlives the call. Callers can read its fields without a null check.
const MarketNet::Private& privOf(Exch m) {
    static const MarketNet::Private none{};
    const MarketNet* n = marketNet(m);
    return n ? n->priv : none;
}

// Rounds down, also below zero, where integer division alone would round towards zero: 1999 ms
// gives 1, and -1500 ms gives -1 from the division and then -2 after the correction.
long long nowSeconds() {
    const long long ms = serverNowMs();
    return ms / 1000 - (ms < 0 && ms % 1000 != 0 ? 1 : 0);
}

// A plain substring test, used as a cheap filter before or beside parsing. It matches anywhere in
// the frame, in values as well as in keys.
bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

constexpr const char* bingxStreamPath = "/openApi/user/auth/userDataStream";
// A field that is a string equal to the text.
bool memberIs(const J& obj, std::string_view key, std::string_view text) {
    const J& v = obj.get(key);
    return v.kind == J::strKind && v.text == text;
}

// Listen-key stream of Binance futures and of Aster (futures and spot).
PrivSpec listenKeySpec(BinanceLive& v, Exch exch) {
    const bool spot = spotOf(exch);
    const std::string base = restBaseUrl(v.aster() ? AsterApi::Yes : AsterApi::No, MexcSpotApi::No, exch);
    const std::string path = spot ? "/listenKey" : "/v1/listenKey";
    const std::string apiKey = v.apiKey();
    // The listen key is requested with the API key header alone; nothing is signed here.
    const J reply = J::parse(liveErrorOf("POST", base + path, {{"X-MBX-APIKEY", apiKey}}, "", "application/json"));
    const std::string listenKey = reply.get("listenKey").str();
    // Without this check the URL would end in "/ws/" with no key, and the plan would look
    // complete.
    if (listenKey.empty()) throw LiveError("нет listenKey");
    PrivSpec plan;
    PrivSock sock;
    sock.url = wssUrl(exch, HostRole::PrivateStream, "/ws/" + listenKey);
    sock.handler = [exch](std::string_view text, const PrivSock::Send&, std::string& note) {
        return binanceListenKeyHandler(exch, text, note);
    };
    // The socket is copied in, not moved, because the branch below changes its URL and adds it a
    // second time.
    plan.socks.push_back(sock);
    // This market gets two sockets on the same listen key, one under /ws/ and one under
    // /private/ws/, both feeding the same handler.
    if (isCode(exch, "BNF")) {
        sock.url = wssUrl(exch, HostRole::PrivateStream, "/private/ws/" + listenKey);
        plan.socks.push_back(sock);
    }
    // Everything is captured by value, so the renewal needs neither this frame nor the connector
    // to be alive.
    plan.keepAlive = [base, path, listenKey, apiKey] { binanceKeepAlive(base, path, listenKey, apiKey); };
    // 1800000 ms is a renewal every 30 minutes.
    plan.keepAliveMs = 1800000;
    return plan;
}

// Binance spot: the user-data subscription of the WebSocket API.
PrivSpec binanceSpotSpec(BinanceLive& v, Exch exch) {
    // The time is read once, since the value signed and the value sent in params have to be the
    // same.
    const long long ts = serverNowMs();
    const std::string signature =
        hmacSha256Hex(v.apiSecret(), "apiKey=" + v.apiKey() + "&timestamp=" + std::to_string(ts));
    J params = J::object({});
    params.set("apiKey", J(v.apiKey()));
    params.set("timestamp", J(ts));
    params.set("signature", J(signature));
    J frame = J::object({});
    frame.set("id", J("1"));
    frame.set("method", J("userDataStream.subscribe.signature"));
    frame.set("params", std::move(params));
    PrivSock sock;
    sock.url = "wss://" + exchangeHost(exch, HostRole::OrderSocket) + "/ws-api/v3";
    // The subscription goes out as the first frame. This plan sets no keepAlive, since there is no
    // listen key to renew.
    sock.opening.push_back(frame.dump());
    sock.handler = [exch](std::string_view text, const PrivSock::Send&, std::string& note) {
        return binanceSpotHandler(exch, text, note);
    };
    PrivSpec plan;
    plan.socks.push_back(std::move(sock));
    return plan;
}

// One socket with its opening frames, pinging as the exchange's private row says.
PrivSpec oneSocket(std::string url, std::vector<std::string> opening, const MarketNet::Private& p,
                   PrivSock::Handler handler) {
    PrivSock sock;
    sock.url = std::move(url);
    sock.opening = std::move(opening);
    sock.pingText = p.streamPingText;
    sock.pingMs = p.streamPingEveryMs;
    sock.handler = std::move(handler);
    PrivSpec plan;
    plan.socks.push_back(std::move(sock));
    return plan;
}

// One socket that logs in with its first frame.
PrivSpec loginSpec(std::string url, std::string login, const MarketNet::Private& p, PrivSock::Handler handler) {
    // Only the login is sent on opening. Handlers such as bybitPrivHandler or okxPrivHandler send
    // the subscription themselves when the reply confirms the login.
    return oneSocket(std::move(url), {std::move(login)}, p, std::move(handler));
}

// ---- MEXC, BingX, KuCoin ---------------------------------------------------------

// MEXC futures: one socket that logs in with the key and the time signed.
PrivSpec mexcFutSpec(MexcLive& v, Exch exch) {
    const MarketNet::Private& p = privOf(exch);
    // The same string is signed and sent as reqTime; reading the clock twice could give two
    // different values and a signature that does not match.
    const std::string ms = std::to_string(serverNowMs());
    J param = J::object({});
    param.set("apiKey", J(v.apiKey()));
    param.set("reqTime", J(ms));
    param.set("signature", J(v.sign(ms, "")));
    J login = J::object({});
    login.set("method", J("login"));
    login.set("param", std::move(param));
    return loginSpec(wssUrl(exch, HostRole::PrivateStream, p.streamPath), login.dump(), p,
                     [exch, orders = v.sockOrders()](std::string_view text, const PrivSock::Send&, std::string& note) {
                         return mexcFutPrivHandler(exch, orders, text, note);
                     });
}

// MEXC spot: the Binance-style listen key of the BinanceLive in its MEXC
// mode, the protobuf channels on it.
PrivSpec mexcSpotSpec(BinanceLive& v, Exch exch) {
    const MarketNet::Private& p = privOf(exch);
    // The signed call sits inside the lambda, so a repeat after a clock error makes the whole call
    // again with a new signature instead of resending the old one.
    const J reply = J::parse(withClockRetry(exch, [&] { return v.signedCall("POST", exch, "/userDataStream", {}); }));
    const std::string listenKey = reply.get("listenKey").str();
    // An empty key would open a socket that never speaks while the stream counts as up.
    if (listenKey.empty()) throw LiveError("MEXC: нет listenKey");
    PrivSock sock;
    sock.url = wssUrl(exch, HostRole::PrivateStream, std::string(p.streamPath) + "?listenKey=" + listenKey);
    // The two raw strings are adjacent literals, which the language joins into one JSON text, so
    // the comma at the end of the first one is part of the list.
    sock.opening.push_back(
        R"({"method":"SUBSCRIPTION","params":["spot@private.account.v3.api.pb","spot@private.deals.v3.api.pb",)"
        R"("spot@private.orders.v3.api.pb"]})");
    sock.pingText = p.streamPingText;
    sock.pingMs = p.streamPingEveryMs;
    sock.handler = [exch](std::string_view frame, const PrivSock::Send&, std::string&) {
        return mexcSpotPrivHandler(exch, frame);
    };
    PrivSpec plan;
    plan.socks.push_back(std::move(sock));
    // The renewal signs with its own copy of the keys: the connector may be
    // replaced while the stream runs.
    plan.keepAlive = mexcKeepAlive(std::make_shared<BinanceLive>(v.apiKey(), v.apiSecret(), false, true), exch,
                                   listenKey);
    plan.keepAliveMs = p.keepAliveEveryMs;
    return plan;
}

// BingX: an unsigned listen key, then the swap or spot user-data socket on it.
PrivSpec bingxSpec(BingxLive& v, Exch exch) {
    const MarketNet::Private& p = privOf(exch);
    const std::string apiKey = v.apiKey();
    const J reply = J::parse(liveErrorOf("POST", "https://" + exchangeHost(exch, HostRole::Rest) + bingxStreamPath,
                                         {{p.keyHeader, apiKey}}, "", "application/json"));
    // The key is accepted in either of two places, {"listenKey":"k"} or
    // {"data":{"listenKey":"k"}}; only when both are empty is the plan given up.
    std::string listenKey = reply.get("listenKey").str();
    if (listenKey.empty()) listenKey = reply.get("data").get("listenKey").str();
    if (listenKey.empty()) throw LiveError("BingX: нет listenKey");
    PrivSock sock;
    sock.url = wssUrl(exch, HostRole::PrivateStream, std::string(p.streamPath) + "?listenKey=" + listenKey);
    // The spot socket has to ask for its order reports by name, while the futures socket is opened
    // with the listen key alone and sends no opening frame.
    if (spotOf(exch)) {
        sock.opening.push_back(R"({"id":"p","reqType":"sub","dataType":"spot.executionReport"})");
        sock.logCount = 12;
        // Frames can arrive gzip-packed, so the log gets them through a function that unpacks them
        // first.
        sock.logText = bingxLogText;
        sock.handler = [exch](std::string_view frame, const PrivSock::Send& send, std::string&) {
            return privPingFilter(exch, frame, send);
        };
    } else {
        sock.handler = [exch](std::string_view frame, const PrivSock::Send& send, std::string&) {
            return bingxFutPrivHandler(exch, frame, send);
        };
    }
    PrivSpec plan;
    plan.socks.push_back(std::move(sock));
    plan.keepAlive = bingxKeepAlive(listenKey, apiKey);
    plan.keepAliveMs = p.keepAliveEveryMs;
    return plan;
}

// KuCoin: a private token and the server to use it on, three topics.
PrivSpec kucoinSpec(KucoinLive& v, Exch exch) {
    const bool spot = spotOf(exch);
    const MarketNet::Private& p = privOf(exch);
    const J data =
        withClockRetry(exch, [&] { return v.signedCall("POST", !spot, "/api/v1/bullet-private", ""); });
    // The first server listed is used. This is a reference into data, which therefore has to stay
    // alive until the ping interval has been read below.
    const J& server = data.get("instanceServers").at(0);
    PrivSock sock;
    // Host and path come from the reply and not from the host table, because the token belongs to
    // the server handed out with it. The current time in milliseconds serves as the connection id.
    sock.url = server.get("endpoint").str() + "?token=" + data.get("token").str() +
               "&connectId=" + std::to_string(systemNowMs());
    // Both topic lists are read with the same index, and the loop runs exactly three times, so a
    // topic added to one list needs a partner in the other and a new loop bound. The frames get
    // the ids p0, p1 and p2.
    const char* const futTopics[] = {"/contractMarket/tradeOrders", "/contract/positionAll",
                                     "/contractMarket/advancedOrders"};
    const char* const spotTopics[] = {"/spotMarket/tradeOrdersV2", "/account/balance", "/spotMarket/advancedOrders"};
    for (int i = 0; i < 3; ++i) {
        J frame = J::object({});
        frame.set("id", J("p" + std::to_string(i)));
        frame.set("type", J("subscribe"));
        frame.set("topic", J(spot ? spotTopics[i] : futTopics[i]));
        frame.set("privateChannel", J(true));
        frame.set("response", J(true));
        sock.opening.push_back(frame.dump());
    }
    sock.pingText = p.streamPingText;
    // The interval named by the server takes precedence; the market's own row is the fallback when
    // the field is missing or not a number.
    const double every = server.get("pingInterval").num(p.streamPingEveryMs);
    // The range is tested before the cast, because converting a double that does not fit a 32-bit
    // integer is undefined. An interval of 18000 is kept, while 0 or 3e9 falls back to the row's
    // value; NaN fails both comparisons and falls back too.
    sock.pingMs = every >= 1 && every <= 2e9 ? static_cast<std::int32_t>(every) : p.streamPingEveryMs;
    sock.handler = [exch](std::string_view text, const PrivSock::Send&, std::string&) {
        return kucoinPrivHandler(exch, text);
    };
    PrivSpec plan;
    plan.socks.push_back(std::move(sock));
    return plan;
}

// Opens with the login frame only; bybitPrivHandler subscribes to orders, executions, positions
// and wallet after a successful auth reply.
PrivSpec bybitSpec(BybitLive& v, Exch exch) {
    const MarketNet::Private& p = privOf(exch);
    return loginSpec(wssUrl(exch, HostRole::PrivateStream, p.streamPath), bybitWsLogin(v.apiKey(), v.apiSecret()), p,
                     [exch](std::string_view text, const PrivSock::Send& send, std::string& note) {
                         return bybitPrivHandler(exch, text, send, note);
                     });
}

// Opens with the login frame only; okxPrivHandler sends the channel list after the login is
// confirmed, and the handler keeps just the market, not the credentials.
PrivSpec okxSpec(OkxLive& v, Exch exch) {
    const MarketNet::Private& p = privOf(exch);
    return loginSpec("wss://" + exchangeHost(exch, HostRole::PrivateStream) + p.streamPath,
                     okxWsLogin(v.key, v.secret, v.pass), p,
                     [exch](std::string_view text, const PrivSock::Send& send, std::string& note) {
                         return okxPrivHandler(exch, text, send, note);
                     });
}

PrivSpec bitgetSpec(BitgetLive& v, Exch exch) {
    const MarketNet::Private& p = privOf(exch);
    // The login is signed in whole seconds, not milliseconds, and the same string goes into both
    // the signature and the timestamp field.
    const std::string ts = std::to_string(nowSeconds());
    J arg = J::object({});
    arg.set("apiKey", J(v.apiKey()));
    arg.set("passphrase", J(v.apiPassphrase()));
    arg.set("timestamp", J(ts));
    // The signed text is the time followed directly by method and path, for example
    // "1700000000GET/user/verify".
    arg.set("sign", J(BitgetLive::sign(v.apiSecret(), ts + "GET/user/verify")));
    J login = J::object({});
    login.set("op", J("login"));
    login.set("args", J::array({std::move(arg)}));
    return loginSpec(wssUrl(exch, HostRole::PrivateStream, p.streamPath), login.dump(), p,
                     [exch, sub = bitgetSubscribe(spotOf(exch))](std::string_view text, const PrivSock::Send& send,
                                                                std::string& note) {
                         return bitgetPrivHandler(exch, sub, text, send, note);
                     });
}

// There is no login frame here: each channel's subscribe frame carries its own key and signature,
// so all of them can be sent as soon as the socket opens.
PrivSpec gateSpec(GateLive& v, Exch exch) {
    const bool spot = spotOf(exch);
    const MarketNet::Private& p = privOf(exch);
    PrivSock sock;
    if (spot) {
        const char* channels[] = {"spot.orders", "spot.balances", "spot.priceorders", "spot.usertrades"};
        for (const char* c : channels) {
            // The balances channel takes an empty payload, while the other three ask for every
            // pair with "!all".
            const J payload = std::string_view(c) == "spot.balances" ? J::array({}) : J::array({J("!all")});
            sock.opening.push_back(gateSubscribe(v.apiKey(), v.apiSecret(), c, payload, nowSeconds()));
        }
    } else {
        // The futures channels need the numeric user id in their payload, so it is fetched over
        // REST before any frame can be built.
        const J reply =
            J::parse(withClockRetry(exch, [&] { return v.signedCall("GET", "/futures/usdt/accounts", "", ""); }));
        const J& u = reply.get("user");
        // The id may come as a JSON number or as a string; 12345 and "12345" both end up as the
        // text 12345, which is the form the payload uses.
        const std::string user = u.kind == J::numKind ? std::to_string(u.int64()) : u.str();
        const char* channels[] = {"futures.orders", "futures.positions", "futures.autoorders", "futures.usertrades"};
        for (const char* c : channels)
            sock.opening.push_back(
                gateSubscribe(v.apiKey(), v.apiSecret(), c, J::array({J(user), J("!all")}), nowSeconds()));
    }
    sock.url = wssUrl(exch, HostRole::PrivateStream, p.streamPath);
    sock.pingText = p.streamPingText;
    sock.pingMs = p.streamPingEveryMs;
    // The context is held by a shared pointer, so copies of the handler work on one and the same
    // context, which lives as long as the last of them.
    auto ctx = std::make_shared<GatePrivContext>();
    ctx->orders = v.sockOrders(spot);
    ctx->spot = spot;
    ctx->market = exch;
    sock.handler = [ctx](std::string_view text, const PrivSock::Send& send, std::string& note) {
        return gatePrivMessage(*ctx, text, send, note);
    };
    PrivSpec plan;
    plan.socks.push_back(std::move(sock));
    return plan;
}

// Kraken spot: the authenticated socket v2 with a socket token of its own for
// each connection (the trading channel's shared token would be offered again
// after the exchange refused it).
PrivSpec krakenSpec(KrakenLive& v, Exch exch) {
    // For other markets of this connector the plan is empty, with no sockets and no token request.
    if (!isCode(exch, "KRS")) return {};
    const MarketNet::Private& p = privOf(exch);
    const std::string token = v.signedCall("/0/private/GetWebSocketsToken", {}).get("token").str();
    if (token.empty()) throw LiveError("Kraken: нет токена сокета");
    // No login step is needed, as both opening frames carry the token themselves.
    return oneSocket(wssUrl(exch, HostRole::PrivateStream, p.streamPath),
                     {krakenExecutionsSubscribe(token), krakenBalancesSubscribe(token)}, p,
                     [exch](std::string_view text, const PrivSock::Send& send, std::string& note) {
                         return krakenPrivHandler(exch, text, send, note);
                     });
}

// Gives a plan for the spot market alone and an empty one otherwise. The opening frame
// authenticates, and poloniexPrivHandler subscribes when it is accepted.
PrivSpec poloniexSpec(PoloniexLive& v, Exch exch) {
    if (!isCode(exch, "PLS")) return {};
    const MarketNet::Private& p = privOf(exch);
    return loginSpec(wssUrl(exch, HostRole::PrivateStream, p.streamPath),
                     poloniexAuth(v.apiKey(), v.apiSecret(), serverNowMs()), p,
                     [exch](std::string_view text, const PrivSock::Send& send, std::string& note) {
                         return poloniexPrivHandler(exch, text, send, note);
                     });
}

PrivSpec hyperliquidSpec(HyperliquidLive& v, Exch exch) {
    const MarketNet::Private& p = privOf(exch);
    std::string user = v.address();
    // Lowers only the ASCII letters A to Z, independent of the locale: "0xAbC1" becomes "0xabc1",
    // and digits stay as they are.
    for (char& c : user)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return oneSocket(wssUrl(exch, HostRole::PrivateStream, p.streamPath),
                     {hyperliquidSubscribe("orderUpdates", user), hyperliquidSubscribe("userFills", user)}, p,
                     [exch](std::string_view text, const PrivSock::Send&, std::string&) {
                         return hyperliquidPrivHandler(exch, text);
                     });
}

PrivSpec lighterSpec(LighterLive& v, Exch exch) {
    const MarketNet::Private& p = privOf(exch);
    // The token must outlive the cycle: the stream is rebuilt before it ends.
    const std::string token = v.authToken(p.reconnectEveryMs / 1000 + 60);
    const std::string index = std::to_string(v.account());
    // Only the orders channel is given the token; for the general account channel the empty text
    // makes lighterSubscribe leave the auth field out. The handler shares the connector's order
    // index map, so what it notes there is visible to the connector.
    PrivSpec plan = oneSocket(
        wssUrl(exch, HostRole::PrivateStream, p.streamPath),
        {lighterSubscribe("account_all/" + index, ""), lighterSubscribe("account_all_orders/" + index, token)}, p,
        [exch, account = v.account(), coi = v.coiMap()](std::string_view text, const PrivSock::Send&, std::string&) {
            return lighterPrivHandler(exch, account, coi, text);
        });
    // This has the plan built again after the interval, which also brings a fresh token.
    plan.reconnectMs = p.reconnectEveryMs;
    return plan;
}

}  // namespace

int binanceListenKeyHandler(Exch exch, std::string_view text, std::string& note) {
    // Event frames carry an "e" field; replies and other frames without it are passed over before
    // any parsing.
    if (!has(text, "\"e\":")) return 0;
    if (has(text, "listenKeyExpired")) {
        // The key is gone: the stream would stay open without data, so the
        // loop reconnects with a new one.
        note = "Binance: listenKeyExpired";
        return -1;
    }
    try {
        // The direct text reader goes first, and the JSON tree is built only for frames it does
        // not take. A failure in either is swallowed, so one bad event does not end the stream and
        // the frame still counts as account data.
        if (!sparse::binanceText(exch, text)) sparse::binance(exch, J::parse(text));
    } catch (const std::exception&) {
    }
    return 1;
}

int binanceSpotHandler(Exch exch, std::string_view text, std::string& note) {
    const J msg = J::parse(text);
    // Pushes have no status field and get the default of 200, so only replies can fail here. A
    // reply with status 401, for example, ends the connection with the exchange's message in note.
    const double status = msg.get("status").num(200);
    if (status >= 400) {
        note = "Binance: " + msg.get("error").get("msg").str();
        return -1;
    }
    // The pushes carry their event as an object; anything else is no account data.
    if (!has(text, "\"event\"") || msg.get("event").kind != J::objKind) return 0;
    try {
        sparse::binance(exch, msg);
    } catch (const std::exception&) {
    }
    return 1;
}

int mexcFutPrivHandler(Exch exch, const std::shared_ptr<SockOrders>& orders, std::string_view text,
                       std::string& note) {
    const J msg = J::parse(text);
    const std::string channel = msg.get("channel").str();
    // Anything but the exact string "success" is a refused login. A successful one runs on through
    // the method and returns 0, since its channel is not a personal push.
    if (channel == "rs.login") {
        const J& data = msg.get("data");
        if (data.kind != J::strKind || data.text != "success") {
            note = "MEXC: вход не выполнен";
            return -1;
        }
    }
    // Searching backwards from position 0 is a starts-with test. Each personal push goes to the
    // account data first, and the order book kept for the connector is updated afterwards.
    if (channel.rfind("push.personal.", 0) == 0) sparse::mexcFut(exch, msg);
    const J& d = msg.get("data");
    const std::string symbol = d.get("symbol").str();
    if (orders && channel == "push.personal.order") {
        // The push counts contracts, so without a positive multiplier the remaining size cannot be
        // worked out, and the symbol is dropped instead of being stored with a wrong amount.
        const std::optional<double> size = orders->multiplier(symbol);
        if (size && *size > 0) {
            // A damaged number leaves the order as it was (sparse::mexcFut logs the refusal).
            const std::optional<double> state = jChecked(d, "state"), side = jChecked(d, "side");
            const std::optional<double> vol = jChecked(d, "vol"), dealVol = jChecked(d, "dealVol");
            const std::optional<double> price = jChecked(d, "price");
            // States 1 and 2 are the open ones; every other readable state counts as closed.
            const bool open = state && (std::trunc(*state) == 1 || std::trunc(*state) == 2);
            const bool sided = side && std::trunc(*side) >= 1 && std::trunc(*side) <= 4;
            // An open order needs both volumes to compute what is left. A closed one does not, so
            // missing volumes must not keep it from being set to zero.
            if (state && sided && price && (!open || (vol && dealVol))) {
                // Unfilled contracts times contract size: vol 10, dealVol 4 and a multiplier of
                // 0.01 leave 0.06. A closed order leaves 0.
                const double left = open ? (*vol - *dealVol) * *size : 0;
                // Sides 1 and 2 pass true and sides 3 and 4 pass false, so the four order kinds
                // are reduced to two directions.
                orders->put(symbol, d.get("orderId").str(), std::trunc(*side) <= 2, *price, left);
            }
        } else {
            orders->drop(symbol);
        }
    } else if (orders && (channel.rfind("push.personal.plan", 0) == 0 ||
                          channel.rfind("push.personal.stop", 0) == 0)) {
        // The exchange names them "push.personal.plan.order", "push.personal.stop.order", ...
        orders->drop(symbol);
    }
    return has(text, "push.personal.") ? 1 : 0;
}

int mexcSpotPrivHandler(Exch exch, std::string_view frame) {
    // The account channels deliver binary protobuf, so a frame that begins with a brace is a JSON
    // reply and holds no account data.
    if (frame.empty() || frame.front() == '{') return 0;
    sparse::mexcSpot(exch, frame);
    return 1;
}

std::string bingxDecode(std::string_view frame) {
    // A gzip stream starts with the bytes 1F 8B. The casts matter because plain char may be
    // signed, and 0x8B would then compare as a negative number and never match.
    if (frame.size() >= 3 && static_cast<unsigned char>(frame[0]) == 0x1F &&
        static_cast<unsigned char>(frame[1]) == 0x8B) {
        std::string plain = gunzip(frame);
        // An empty result means nothing could be unpacked; the frame is then returned as it came,
        // so callers always have some text to test.
        if (!plain.empty()) return plain;
    }
    return std::string(frame);
}

int bingxFutPrivHandler(Exch exch, std::string_view frame, const PrivSock::Send& send) {
    const std::string text = bingxDecode(frame);
    // The exchange's ping is the bare word, not JSON, so it is answered before anything tries to
    // parse the frame.
    if (text == "Ping") {
        send("Pong");
        return 0;
    }
    // Only order and account events go further; other frames on this socket return 0 and are not
    // parsed.
    if (!has(text, "ORDER_TRADE_UPDATE") && !has(text, "ACCOUNT_UPDATE")) return 0;
    try {
        if (!sparse::binanceText(exch, text)) sparse::binance(exch, J::parse(text));
    } catch (const std::exception&) {
    }
    return 1;
}

// Answers both ping forms, the bare word and the JSON object, and lets only execution reports
// through to the account data.
int privPingFilter(Exch exch, std::string_view frame, const PrivSock::Send& send) {
    const std::string text = bingxDecode(frame);
    if (text == "Ping") {
        send("Pong");
        return 0;
    }
    if (text.rfind("{\"ping\":", 0) == 0) {
        try {
            // The reply returns the values it was sent: {"ping":"a","time":"t"} is answered with
            // {"pong":"a","time":"t"}.
            const J ping = J::parse(text);
            J pong = J::object({});
            pong.set("pong", ping.get("ping"));
            pong.set("time", ping.get("time"));
            send(pong.dump());
        } catch (const std::exception&) {
        }
        // A JSON ping is never account data, even when it could not be read and no answer went
        // out.
        return 0;
    }
    // Both marks are required, so a reply that merely names the channel, without a data field, is
    // not counted.
    if (!has(text, "executionReport") || !has(text, "\"data\"")) return 0;
    try {
        if (!sparse::binanceText(exch, text)) sparse::binance(exch, J::parse(text));
    } catch (const std::exception&) {
    }
    return 1;
}

std::string bingxLogText(std::string_view frame) {
    std::string text = bingxDecode(frame);
    // A JSON ping is logged as the same short word as the plain one, without its changing id and
    // time.
    if (text.size() >= 8 && text.rfind("{\"ping\":", 0) == 0) return "Ping";
    return text;
}

int kucoinPrivHandler(Exch exch, std::string_view text) {
    // Frames the text reader takes are finished here; the rest are parsed, and only those of type
    // "message" count. Acknowledgements and pongs therefore return 0.
    if (sparse::kucoinText(exch, text)) return 1;
    const J msg = J::parse(text);
    const J& type = msg.get("type");
    if (type.kind != J::strKind || type.text != "message") return 0;
    sparse::kucoin(exch, msg);
    return 1;
}

// The returned function owns its share of the connector and its own copy of the listen key, so it
// can run for as long as the plan holds it.
std::function<void()> mexcKeepAlive(std::shared_ptr<BinanceLive> venue, Exch exch, std::string listenKey) {
    return [venue = std::move(venue), exch, listenKey = std::move(listenKey)] {
        // The renewal is signed inside the retry lambda, so another attempt gets a new signature.
        withClockRetry(exch, [&] { return venue->signedCall("PUT", exch, "/userDataStream", {{"listenKey", listenKey}}); });
    };
}

// Drives the login as well as the data: the reply to the auth frame either triggers the
// subscription or ends the connection.
int bybitPrivHandler(Exch exch, std::string_view text, const PrivSock::Send& send, std::string& note) {
    // The pushes are read from the text; the rest, and what that reader
    // leaves, through the tree.
    if (has(text, "\"topic\"") && has(text, "\"data\"") && sparse::bybitText(exch, text)) return 1;
    const J msg = J::parse(text);
    if (msg.get("op").str() == "auth") {
        const J& ok = msg.get("success");
        // Only a real JSON true counts as success; a missing field, or the string "true", is
        // handled as a refusal.
        if (ok.kind == J::boolKind && ok.truthy()) {
            send("{\"op\":\"subscribe\",\"args\":[\"order\",\"execution\",\"position\",\"wallet\"]}");
            return 0;
        }
        note = "Bybit: " + msg.get("ret_msg").str();
        return -1;
    }
    // Pongs and subscription replies lack a topic or data and stop here.
    if (msg.kind != J::objKind || !has(text, "\"topic\"") || !has(text, "\"data\"")) return 0;
    sparse::bybit(exch, msg);
    return 1;
}

int okxPrivHandler(Exch exch, std::string_view text, const PrivSock::Send& send, std::string& note) {
    // The pong is plain text, so it must be caught before the parser sees it.
    if (text == "pong") return 0;
    if (sparse::okxText(exch, text)) return 1;
    const J msg = J::parse(text);
    const std::string event = msg.get("event").str();
    if (event == "login") {
        const J& code = msg.get("code");
        // The code may be a number or a string, and both forms are brought to text: 0 and "0" both
        // pass as "0". A number that cannot be read as an integer becomes -1, which is a refusal.
        const std::string c = code.kind == J::numKind ? std::to_string(code.int64(-1)) : code.str();
        if (c == "0") {
            // These channels belong to the account, so they are asked for only after the login has
            // been accepted.
            send("{\"op\":\"subscribe\",\"args\":[{\"channel\":\"orders\",\"instType\":\"ANY\"},"
                 "{\"channel\":\"positions\",\"instType\":\"ANY\"},{\"channel\":\"orders-algo\",\"instType\":\"ANY\"},"
                 "{\"channel\":\"account\"}]}");
            return 0;
        }
        note = "OKX: " + msg.get("msg").str();
        return -1;
    }
    // An error event outside the login also ends the connection, with the exchange's message as
    // the reason.
    if (event == "error") {
        note = "OKX: " + msg.get("msg").str();
        return -1;
    }
    // Data pushes carry both arg and data; a subscription reply has arg but no data and returns 0.
    if (!msg.has("arg") || !msg.has("data")) return 0;
    sparse::okx(exch, msg);
    return 1;
}

// The subscribe text is prepared by bitgetSubscribe when the plan is built and is sent from here
// once the login succeeds.
int bitgetPrivHandler(Exch exch, const std::string& subscribe, std::string_view text, const PrivSock::Send& send,
                      std::string& note) {
    if (text == "pong") return 0;
    if (has(text, "\"action\"") && has(text, "\"data\"") && sparse::bitgetText(exch, text)) return 1;
    const J msg = J::parse(text);
    const std::string event = msg.get("event").str();
    if (event == "login") {
        const J& code = msg.get("code");
        double c = 0;
        // A login reply without a code counts as success, because c stays 0. A code that is
        // present but unreadable is a refusal, as is any value other than 0.
        const bool number = !msg.has("code") || code.readDouble(c).ok;
        if (!number || c != 0) {
            note = "Bitget: " + msg.get("msg").str();
            return -1;
        }
        send(subscribe);
        return 0;
    }
    if (event == "error") {
        double c = 0;
        // Only codes from 30000 to 30099 end the connection. An error with code 30100 or higher,
        // such as a rejected channel, leaves the socket open, and the frame normally returns 0
        // below.
        if (msg.get("code").readDouble(c).ok && c >= 30000 && c < 30100) {
            note = "Bitget: " + msg.get("msg").str();
            return -1;
        }
    }
    if (msg.kind != J::objKind || !has(text, "\"action\"") || !has(text, "\"data\"")) return 0;
    sparse::bitget(exch, msg);
    return 1;
}

int krakenPrivHandler(Exch exch, std::string_view text, const PrivSock::Send&, std::string& note) {
    if (sparse::krakenText(exch, text)) return 1;
    const J msg = J::parse(text);
    if (msg.kind != J::objKind) return 0;
    const J& ok = msg.get("success");
    // Only an explicit false ends the connection; a subscribe reply without a readable success
    // field is let through.
    if (memberIs(msg, "method", "subscribe") && ok.kind == J::boolKind && !ok.truthy()) {
        note = "Kraken: " + msg.get("error").str();
        return -1;
    }
    // These two readers run for each object that gets this far, snapshots included, as they are
    // not limited to updates.
    sparse::krakenTrades(msg);
    sparse::krakenSnapshotOrders(msg);
    const bool update = memberIs(msg, "type", "update");
    const bool account = (memberIs(msg, "channel", "executions") || memberIs(msg, "channel", "balances")) &&
                         msg.get("data").kind == J::arrKind;
    // A balances snapshot is applied as well as the updates, while an executions snapshot is left
    // to the two readers above.
    if (update || memberIs(msg, "channel", "balances")) sparse::kraken(exch, msg);
    // Only updates count as account data: an executions update with a data array returns 1, while
    // a balances snapshot is applied and still returns 0.
    return account && update ? 1 : 0;
}

int poloniexPrivHandler(Exch exch, std::string_view text, const PrivSock::Send& send, std::string& note) {
    const J msg = J::parse(text);
    if (msg.kind != J::objKind) return 0;
    // The auth reply decides the connection: true sends the subscription, and anything else ends
    // it with the message from data.
    if (memberIs(msg, "channel", "auth")) {
        const J& ok = msg.get("data").get("success");
        if (ok.kind == J::boolKind && ok.truthy()) {
            send("{\"event\":\"subscribe\",\"channel\":[\"orders\",\"balances\"],\"symbols\":[\"all\"]}");
            return 0;
        }
        note = "Poloniex: " + msg.get("data").get("message").str();
        return -1;
    }
    if (memberIs(msg, "event", "error")) {
        note = "Poloniex: " + msg.get("message").str();
        return -1;
    }
    // A subscription's acknowledgement names its channel too, without data.
    if ((memberIs(msg, "channel", "orders") || memberIs(msg, "channel", "balances")) &&
        msg.get("data").kind == J::arrKind) {
        sparse::poloniex(exch, msg);
        return 1;
    }
    return 0;
}

int hyperliquidPrivHandler(Exch exch, std::string_view text) {
    const J msg = J::parse(text);
    // Every message is handed over, whatever its channel; the tests below only decide the return
    // value.
    sparse::hyperliquid(exch, msg);
    if (memberIs(msg, "channel", "orderUpdates")) return 1;
    // The first fills message repeats past trades and is marked as a snapshot, so it is not
    // counted as new activity. Later ones without the mark return 1.
    if (memberIs(msg, "channel", "userFills")) return msg.get("data").get("isSnapshot").truthy() ? 0 : 1;
    return 0;
}

int lighterPrivHandler(Exch exch, std::int64_t account, const std::shared_ptr<LighterLive::Coi>& coi,
                       std::string_view text) {
    const J msg = J::parse(text);
    const std::string type = msg.get("type").str();
    // The order indices are noted in the shared map before the message is applied. The match is on
    // "orders" anywhere in the type, so it covers both the first answer to the subscription and
    // later updates.
    if (coi && type.find("orders") != std::string::npos) LighterLive::noteOrderIndex(msg, *coi);
    sparse::lighter(exch, msg, account);
    // A type such as "update/account_all" returns 1, while one that starts differently, such as
    // "subscribed/account_all", returns 0 even though it has been applied.
    return type.rfind("update/account", 0) == 0 ? 1 : 0;
}

// The channel type and the user sit in a nested object, not beside the method. The user is sent as
// given, so the caller has to lower its case first.
std::string hyperliquidSubscribe(const char* type, const std::string& user) {
    J subscription = J::object({});
    subscription.set("type", J(type));
    subscription.set("user", J(user));
    J frame = J::object({});
    frame.set("method", J("subscribe"));
    frame.set("subscription", std::move(subscription));
    return frame.dump();
}

std::string lighterSubscribe(const std::string& channel, const std::string& token) {
    J frame = J::object({});
    frame.set("type", J("subscribe"));
    frame.set("channel", J(channel));
    // Channels that need no token must not carry the field, so an empty token leaves it out
    // altogether.
    if (!token.empty()) frame.set("auth", J(token));
    return frame.dump();
}

void binanceKeepAlive(const std::string& base, const std::string& path, const std::string& listenKey,
                      const std::string& apiKey) {
    // Renews the key with a PUT authorised by the API key header alone. The reply is not looked
    // at, as the listen key stays the same.
    liveErrorOf("PUT", base + path + "?listenKey=" + listenKey, {{"X-MBX-APIKEY", apiKey}}, "", "application/json");
}

std::string bitgetSubscribe(bool spot) {
    J args = J::array({});
    // Adds one channel to args. The name of the id field is a parameter because the spot account
    // channel is keyed by coin and the others by instId.
    auto entry = [&](const char* type, const char* channel, const char* idKey) {
        J e = J::object({});
        e.set("instType", J(type));
        e.set("channel", J(channel));
        e.set(idKey, J("default"));
        args.push(std::move(e));
    };
    if (spot) {
        entry("SPOT", "orders", "instId");
        entry("SPOT", "account", "coin");
    } else {
        // Three product types times three channels give nine entries, so one socket covers all the
        // futures kinds whatever market the plan is for.
        for (const char* type : {"USDT-FUTURES", "USDC-FUTURES", "COIN-FUTURES"})
            for (const char* channel : {"orders", "orders-algo", "positions"}) entry(type, channel, "instId");
    }
    J frame = J::object({});
    frame.set("op", J("subscribe"));
    frame.set("args", std::move(args));
    return frame.dump();
}

namespace {

// {"method":"subscribe","params":{"channel":<channel>,"token":<token>,<flag>:true...}}
std::string krakenSubscribe(const char* channel, const std::string& token, std::initializer_list<const char*> flags) {
    J params = J::object({});
    params.set("channel", J(channel));
    params.set("token", J(token));
    // Each flag becomes a parameter set to true, which is how the callers ask for their snapshots.
    for (const char* f : flags) params.set(f, J(true));
    J frame = J::object({});
    frame.set("method", J("subscribe"));
    frame.set("params", std::move(params));
    return frame.dump();
}

}  // namespace

std::string krakenExecutionsSubscribe(const std::string& token) {
    // Asks for the open orders and the recent trades at the start, so krakenPrivHandler receives
    // the current state before the updates.
    return krakenSubscribe("executions", token, {"snap_orders", "snap_trades"});
}

std::string krakenBalancesSubscribe(const std::string& token) { return krakenSubscribe("balances", token, {"snapshot"}); }

std::string poloniexAuth(const std::string& key, const std::string& secret, long long ms) {
    // One string serves for both the signature and signTimestamp, so the two cannot differ.
    const std::string ts = std::to_string(ms);
    J params = J::object({});
    params.set("key", J(key));
    params.set("signTimestamp", J(ts));
    // The signed text has three parts separated by line feeds: the method, the path and the time
    // parameter, such as signTimestamp=1700000000000. The raw digest is encoded as base64, not as
    // hex.
    params.set("signature", J(base64(hmac(false, bytesOf(secret), bytesOf("GET\n/ws\nsignTimestamp=" + ts)))));
    params.set("signatureMethod", J("HmacSHA256"));
    params.set("signatureVersion", J("2"));
    J frame = J::object({});
    frame.set("event", J("subscribe"));
    frame.set("channel", J::array({J("auth")}));
    frame.set("params", std::move(params));
    return frame.dump();
}

std::string gateSubscribe(const std::string& key, const std::string& secret, const std::string& channel,
                          const J& payload, long long t) {
    // Signs channel, event and time, for example
    // "channel=spot.orders&event=subscribe&time=1700000000". The payload is not part of it, but
    // the frame must carry the same channel, event and t, and each channel needs its own
    // signature.
    const std::string signature =
        hmacSha512Hex(secret, "channel=" + channel + "&event=subscribe&time=" + std::to_string(t));
    J auth = J::object({});
    auth.set("method", J("api_key"));
    auth.set("KEY", J(key));
    auth.set("SIGN", J(signature));
    J frame = J::object({});
    frame.set("time", J(t));
    frame.set("channel", J(channel));
    frame.set("event", J("subscribe"));
    frame.set("payload", payload);
    frame.set("auth", std::move(auth));
    return frame.dump();
}

// An absent connector, or one of a type not listed here, gives an empty plan without sockets. A
// failed dynamic_cast on a pointer yields null, so the tests simply fall through to the next type.
PrivSpec privSpec(Venue* venue, Exch exch) {
    if (!venue) return {};
    if (auto* b = dynamic_cast<BinanceLive*>(venue)) {
        // The MEXC mode is tested before the market code, because the same class serves Binance,
        // Aster and MEXC spot, and each needs a different way to open its stream.
        if (b->mexc()) return mexcSpotSpec(*b, exch);
        return isCode(exch, "BNS") ? binanceSpotSpec(*b, exch) : listenKeySpec(*b, exch);
    }
    // MEXC spot is served by an inner connector, so the method calls itself once with that one and
    // the MEXC test above then picks its builder. Futures use the login socket directly.
    if (auto* v = dynamic_cast<MexcLive*>(venue))
        return spotOf(exch) ? privSpec(&v->spotVenue(), exch) : mexcFutSpec(*v, exch);
    if (auto* v = dynamic_cast<BingxLive*>(venue)) return bingxSpec(*v, exch);
    if (auto* v = dynamic_cast<KucoinLive*>(venue)) return kucoinSpec(*v, exch);
    if (auto* v = dynamic_cast<BybitLive*>(venue)) return bybitSpec(*v, exch);
    if (auto* v = dynamic_cast<OkxLive*>(venue)) return okxSpec(*v, exch);
    if (auto* v = dynamic_cast<BitgetLive*>(venue)) return bitgetSpec(*v, exch);
    if (auto* v = dynamic_cast<GateLive*>(venue)) return gateSpec(*v, exch);
    if (auto* v = dynamic_cast<KrakenLive*>(venue)) return krakenSpec(*v, exch);
    if (auto* v = dynamic_cast<PoloniexLive*>(venue)) return poloniexSpec(*v, exch);
    if (auto* v = dynamic_cast<HyperliquidLive*>(venue)) return hyperliquidSpec(*v, exch);
    if (auto* v = dynamic_cast<LighterLive*>(venue)) return lighterSpec(*v, exch);
    return {};
}
