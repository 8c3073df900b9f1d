#include "app/home_wiring.h"

#include "accounts/conns.h"
#include "app/main_loop.h"
#include "app/panel_draw.h"
#include "app/settings_conns.h"
#include "core/day_log.h"
#include "core/format.h"
#include "homeserver/data_srv.h"
#include "homeserver/relay_routes.h"
#include "marketdata/feed_clock.h"
#include "marketdata/feed_starter.h"
#include "marketdata/relay_link.h"
#include "marketdata/stream_lag.h"

std::int64_t relayWallUntil(Exch market) {
    if (market < 0 || market >= static_cast<Exch>(serverRelayUntil.size())) return 0;
    const std::int64_t until = serverRelayUntil[static_cast<std::size_t>(market)];
    const std::int64_t now = feedNowMs();
    return until > now ? shellWallMs() + (until - now) : 0;
}

std::wstring linkCardText(std::int32_t state, std::int64_t rttMs, const std::string& status) {
    switch (state) {
        case linkConnecting: return toWide(linkConnectingText);
        case linkConnected:
            return rttMs >= 0 ? L"✓ сервер на связи, " + std::to_wstring(rttMs) + L" мс" : L"✓ сервер на связи";
        case linkRefused: return L"✗ " + toWide(status);
        case linkLost: return L"✗ " + toWide(status) + L" — данные напрямую";
        default: return {};
    }
}

void installHomeServer() {
    setRelayLink(DataSrv::instance());
    panelDrawHooks().serverRouteUntil = [](const SymbolInfo& s) { return relayWallUntil(s.market); };
    srvRelayUntil = relayWallUntil;
    srvRouteChanged = [](Exch m) { home::srvRouteChanged(m); };
    srvLinkText = [] {
        DataSrv& link = DataSrv::get();
        link.ensure();
        return linkCardText(link.state(), link.pingMs(), link.statusText());
    };
    home::relayLogHook = [](const std::string& text) { connLog(toWide(text)); };
    streamLagHook = [](MarketLag& stats, Market& m, std::int64_t delayMs, bool book) {
        const std::string report = home::streamLagReport(stats, m, delayMs, book);
        if (!report.empty()) DayLog::write(report, false);
    };
}
