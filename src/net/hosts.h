// The exchanges' public hosts and ports per market and role (read from the
// exchange descriptions, net/exchanges.h), and the optional override file
// hosts.txt in the data folder that sends a host to another host and port. Every place that turns a host into a
// connection (httpConnect, the WebSocket client) calls mapHost. Any thread.
#pragma once
#include <atomic>
#include <string>
#include <string_view>

#include "core/markets.h"
#include "core/parsed.h"
#include "net/exchanges.h"

// The alternative Aster futures stream host is preferred: set at start-up
// from aster_ws.txt and by the host probe; read without a lock.
extern std::atomic<bool> asterAltStream;

// Host name of the role for the market; empty when the market has none
// (or the host is handed out at run time, as KuCoin's stream hosts are).
// The public stream gives the market's alternative host while that is
// preferred (asterAltStream); PublicRest falls back to the Rest host.
std::string exchangeHost(Exch market, HostRole role);
// The same as the description's own text, for a request written on every
// order (net/req_text.h).
std::string_view exchangeHostName(Exch market, HostRole role);
// Port of the role's host before hosts.txt (mapHost) has its say: 443 unless
// the exchange documents another.
int exchangePort(Exch market, HostRole role);

// Request path of the market's public market-data stream (MarketNet::streamPath);
// empty when the exchange gives it at run time or the market has none.
std::string exchangeStreamPath(Exch market);

struct HostTarget {
    std::wstring host;
    int port = 443;
};

// The host and port to connect to. hosts.txt lines: "host newhost:port" or
// "host newhost" (the port is kept); "#" starts a comment; host names match
// without regard to case. Unmapped hosts come back unchanged.
HostTarget mapHost(const std::wstring& host, int port);
std::string mapHostText(std::string_view host, int port, int* portOut);

// Reads hosts.txt of the data folder again (start-up reads it on first use).
void reloadHostMap();
// Replaces the map with the lines of `text`; returns the number of mappings.
// Lines that cannot be read are logged and skipped.
int setHostMapText(std::string_view text);

// One line of hosts.txt, read on its own. A blank or comment-only line reads
// as ok with an empty `from`; port 0 keeps the caller's port.
struct HostsLine {
    std::string from;
    std::string to;
    int port = 0;
};
Parsed readHostsLine(std::string_view line, HostsLine& out);
