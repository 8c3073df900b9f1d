// Where the public REST and stream requests of the Binance and Aster markets
// go: host, path prefix, stream host. Any thread (reads asterAltStream).
#pragma once
#include <string>

#include "core/markets.h"

struct BinanceHosts {
    std::string restHost;
    std::string restPrefix;   // "/fapi/v1", "/api/v3" or "/api/v1"
    std::string streamHost;
    bool futures = true;
};
// BNS, ASF, ASS by their own rows; any other market as BNF.
BinanceHosts binanceHosts(Exch market);
