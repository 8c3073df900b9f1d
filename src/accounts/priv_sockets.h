// What the private stream of each market consists of: privSpec builds, for
// one connection cycle, the sockets (addresses with listen keys, signed
// logins and subscriptions, pings), the handler of every socket that judges
// its frames and hands account data to the parsers (sparse), and the
// keep-alive job of a listen key. It runs the REST steps that must come
// before the sockets on the stream's own thread and keeps no state.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "accounts/priv_stream.h"
#include "core/json.h"
#include "core/markets.h"
#include "venues/lighter_live.h"

class BinanceLive;
class SockOrders;
class Venue;

// The private stream of market `exch` whose connector is `venue`; no sockets for a
// null venue and for connectors without a private stream. Throws LiveError
// when a REST step fails ("нет listenKey" for a reply without a key).
PrivSpec privSpec(Venue* venue, Exch exch);

// The handlers (see PrivSock::Handler), each for the market it is given.
int binanceListenKeyHandler(Exch exch, std::string_view text, std::string& note);
int binanceSpotHandler(Exch exch, std::string_view text, std::string& note);
// MEXC futures: the login's answer, the personal pushes into the socket
// state and the connector's open-order cache (orders may be null).
int mexcFutPrivHandler(Exch exch, const std::shared_ptr<SockOrders>& orders, std::string_view text,
                       std::string& note);
// MEXC spot: JSON text frames (acknowledgements, pongs) are no data; any
// other frame is a protobuf push.
int mexcSpotPrivHandler(Exch exch, std::string_view frame);
// BingX futures and spot (privPingFilter): gzip frames inflated, the
// exchange's pings answered, order and account updates to sparse::binance.
int bingxFutPrivHandler(Exch exch, std::string_view frame, const PrivSock::Send& send);
int privPingFilter(Exch exch, std::string_view frame, const PrivSock::Send& send);
// A BingX frame as text: a gzip frame inflated (the raw bytes when it does
// not inflate), any other frame unchanged.
std::string bingxDecode(std::string_view frame);
// The day-log text of a BingX spot frame: its pings read "Ping" (not logged).
std::string bingxLogText(std::string_view frame);
// KuCoin: "message" frames are account data.
int kucoinPrivHandler(Exch exch, std::string_view text);
int bybitPrivHandler(Exch exch, std::string_view text, const PrivSock::Send& send, std::string& note);
int okxPrivHandler(Exch exch, std::string_view text, const PrivSock::Send& send, std::string& note);
int bitgetPrivHandler(Exch exch, const std::string& subscribe, std::string_view text, const PrivSock::Send& send,
                      std::string& note);
// Kraken (KRS) and Poloniex (PLS).
int krakenPrivHandler(Exch exch, std::string_view text, const PrivSock::Send& send, std::string& note);
int poloniexPrivHandler(Exch exch, std::string_view text, const PrivSock::Send& send, std::string& note);
// Hyperliquid (HLF, HLS): "orderUpdates" and "userFills" pushes; a fills
// snapshot is history, not news (0).
int hyperliquidPrivHandler(Exch exch, std::string_view text);
// Lighter (LTF, LTS): order messages first teach the connector's map of
// client order indices (coi, may be null); "update/account..." is news.
int lighterPrivHandler(Exch exch, std::int64_t account, const std::shared_ptr<LighterLive::Coi>& coi,
                       std::string_view text);

// The listen-key renewal of Binance futures and Aster: PUT base + path +
// "?listenKey=" + key with the key header; the reply is ignored, a failure
// raises LiveError.
void binanceKeepAlive(const std::string& base, const std::string& path, const std::string& listenKey,
                      const std::string& apiKey);
// The listen-key renewal of MEXC spot: a signed PUT "/userDataStream" with
// the key through venue (a BinanceLive in its MEXC mode), clock retry
// included; the reply is ignored, a failure raises LiveError.
std::function<void()> mexcKeepAlive(std::shared_ptr<BinanceLive> venue, Exch exch, std::string listenKey);

// The subscription frame of the Bitget private stream (futures: nine
// entries, spot: orders and account).
std::string bitgetSubscribe(bool spot);
// The Kraken stream's subscriptions of "executions" (open orders and the last
// trades in its snapshot) and "balances" with a socket token.
std::string krakenExecutionsSubscribe(const std::string& token);
std::string krakenBalancesSubscribe(const std::string& token);
// The Poloniex private stream's login at ms: the "auth" subscription signed
// with Base64 HMAC-SHA256 of "GET\n/ws\nsignTimestamp=" + ms.
std::string poloniexAuth(const std::string& key, const std::string& secret, long long ms);
// Hyperliquid's subscription of one account channel for the user's address.
std::string hyperliquidSubscribe(const char* type, const std::string& user);
// Lighter's subscription of a channel, with the auth token when it is not empty.
std::string lighterSubscribe(const std::string& channel, const std::string& token);

// The signed subscription of one Gate private channel at second t.
std::string gateSubscribe(const std::string& key, const std::string& secret, const std::string& channel,
                          const J& payload, long long t);
