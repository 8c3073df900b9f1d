// The home-server link in the program: the relay link of the feeds, the
// server routes as the settings window and the panels show them, the route
// change of a market, the connections log of the route check and the stream
// delay report. Installed once at start-up, on the UI thread.
#pragma once
#include <cstdint>
#include <string>

#include "core/markets.h"

void installHomeServer();

// Until when (shell wall-clock ms) the market's book and trades come relayed
// by the home server; 0 when they do not.
std::int64_t relayWallUntil(Exch market);

// The link's state as the connection card shows it after "биржа ограничит —
// сам через сервер · ": connecting, connected with the round trip when known,
// refused or lost with the link's text; nothing before the link runs.
std::wstring linkCardText(std::int32_t state, std::int64_t rttMs, const std::string& status);
