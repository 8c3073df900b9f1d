#include "app/startup_hooks.h"

#include <string>

#include "app/clipboard.h"
#include "accounts/conns.h"
#include "accounts/key_store.h"
#include "core/day_log.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/symbols.h"
#include "marketdata/book_snapshot.h"
#include "marketdata/feed_starter.h"
#include "marketdata/instrument_lists.h"
#include "net/clock.h"
#include "net/host_limits.h"
#include "net/http.h"
#include "net/proxies.h"
#include "net/socks_bridge.h"
#include "net/ws_rpc.h"
#include "venues/ip_hint.h"

void routeLimitNotice(const std::string& line, Journal& journal) {
    if (line.find("заблокирован") != std::string::npos)
        journal.add(line, true, false, {});
    else
        DayLog::write(line, false);
}

void installEarlyHooks() {
    bridgeTroubleHook = [](const std::string& host) { return bridgeFailedWithin(host, 5000); };
    clockLogHook = [](const std::string& line) { DayLog::write(line, false); };
    installFieldClipboard();   // a failed copy or cut in a text field shows its notice
}

void installJournalListener(Journal& journal) { installLogHooks(journal); }

void installFeedLogHooks() {
    // Through the journal's listener as an ordinary line: the day log, never
    // the list; dropped while no listener is set.
    feedLogHook = [](const std::string& line) {
        if (appJournal.listener) appJournal.listener(line, false);
    };
}

void initLive() {
    installWsRpcFactory();
    restHook = httpCall;
}

void installNetLogHooks(Journal& journal) {
    bridgeLogHook = [](const std::string& line) { DayLog::write(line, false); };
    // Ban notices are for the user; the limit statistics only for diagnosis.
    hostNoticeHook = [&journal](const std::string& line) { routeLimitNotice(line, journal); };
    netStatsHook = [](const std::string& line) { DayLog::write(line, false); };
    proxyJournalHook = [&journal](const std::string& text) { journal.add(text, true, false, {}); };
    installKeyStoreHooks(journal);
    installIpHint();

    // Lower layers that read what the upper ones own.
    installConnHooks();   // market names from the user's connections
    // The home-server link installs its feed; until then no server route.
    FeedStarterHooks feeds;
    feeds.connectionOn = [](int market) {
        for (const ConnEntry& c : connsList)
            if (c.market == market && c.on) return true;
        return false;
    };
    feeds.listLoaded = [](int market) { return market >= 0 && market < marketCount && listLoaded[market].load(); };
    feeds.ensureList = [](int market, bool force, bool quiet) { ensureList(market, force, quiet); };
    setFeedStarterHooks(std::move(feeds));
}

void installStartupHooks(Journal& journal) {
    installEarlyHooks();
    installJournalListener(journal);
    installFeedLogHooks();
    installSymbolHooks();
    initLive();
    installNetLogHooks(journal);
    proxiesLoad();
}

double minNotionalOf(Exch e) {
    // BNF BNS BYF BYS HLF HLS OKF OKS BGF BGS GTF GTS MXF MXS BXF BXS KCF KCS ASF ASS
    static constexpr double first[20] = {5, 5, 5, 5, 10, 10, 1, 1, 5, 1, 1, 3, 1, 1, 2, 2, 1, 1, 5, 5};
    if (e >= 0 && e < 20) return first[e];
    return 1;   // LTF and every later market
}
