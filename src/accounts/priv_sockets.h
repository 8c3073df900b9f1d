// What the private stream of each market consists of: privSpec builds, for
// one connection cycle, the sockets (addresses with listen keys, signed
// logins and subscriptions, pings), the handler of every socket that judges
// its frames and hands account data to the parsers (sparse), and the
// keep-alive job of a listen key. It runs the REST steps that must come
// before the sockets on the stream's own thread and keeps no state.
#pragma once
#include <string>
#include <string_view>

#include "accounts/priv_stream.h"
#include "core/json.h"
#include "core/markets.h"

class BinanceLive;
class Venue;

// The private stream of market `exch` whose connector is `venue`; no sockets for a
// null venue and for connectors without a private stream. Throws LiveError
// when a REST step fails ("нет listenKey" for a reply without a key).
PrivSpec privSpec(Venue* venue, Exch exch);

// The handlers (see PrivSock::Handler), each for the market it is given.
int binanceListenKeyHandler(Exch exch, std::string_view text, std::string& note);
int binanceSpotHandler(Exch exch, std::string_view text, std::string& note);
int bybitPrivHandler(Exch exch, std::string_view text, const PrivSock::Send& send, std::string& note);
int okxPrivHandler(Exch exch, std::string_view text, const PrivSock::Send& send, std::string& note);
int bitgetPrivHandler(Exch exch, const std::string& subscribe, std::string_view text, const PrivSock::Send& send,
                      std::string& note);

// The listen-key renewal of Binance futures and Aster: PUT base + path +
// "?listenKey=" + key with the key header; the reply is ignored, a failure
// raises LiveError.
void binanceKeepAlive(const std::string& base, const std::string& path, const std::string& listenKey,
                      const std::string& apiKey);
// The listen-key renewal of MEXC spot: a signed PUT "/userDataStream" with the
// one parameter listenKey through `venue` (the BinanceLive in its MEXC mode),
// retried once after a clock error; a failure raises LiveError.
void mexcKeepAlive(BinanceLive& venue, Exch exch, const std::string& listenKey);

// The subscription frame of the Bitget private stream (futures: nine
// entries, spot: orders and account).
std::string bitgetSubscribe(bool spot);
// The signed subscription of one Gate private channel at second t.
std::string gateSubscribe(const std::string& key, const std::string& secret, const std::string& channel,
                          const J& payload, long long t);
