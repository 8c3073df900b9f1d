// One request of the Telegram Bot API over one route: directly, through the
// bot's own WinHTTP client handle (made on first use, kept for the life of
// the program), or through a proxy's cached data handle. The path carries the
// bot's token: nothing here writes it to a log or an error line, and callers
// must not either. Blocking; any thread. The WinHTTP side is bot_api_win.cpp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/proxies.h"

constexpr const char* botApiHost = "api.telegram.org";
constexpr int botApiPort = 443;
// A reply body is read up to this many bytes; a longer one is cut there.
constexpr std::size_t botReplyMaxBytes = std::size_t(8) << 20;
constexpr int botResolveMs = 10000, botConnectMs = 10000;

struct BotApiCall {
    std::string path;          // "/bot" + token + "/" + method (may carry a query)
    std::string body;          // empty: GET, else POST with this body
    std::string contentType;   // empty: no Content-Type header
    int sendMs = 60000;
    int receiveMs = 30000;
};

struct BotApiReply {
    int32_t status = 0;        // 0: no HTTP answer on this route
    std::string body;
};

// The request on one route (direct, or the proxy of `route`), always over TLS
// to botApiHost:botApiPort as hosts.txt maps it. No handle, no connection, a
// failed send or receive: status 0 and an empty body.
BotApiReply botApiExchange(bool direct, const ProxyPick& route, const BotApiCall& call);
