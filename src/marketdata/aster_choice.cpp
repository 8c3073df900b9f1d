#include "marketdata/aster_choice.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>
#include <vector>

#include "core/data_folder.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/thread_guard.h"
#include "net/exchanges.h"
#include "net/hosts.h"
#include "net/http.h"

namespace {

std::string getRoot(const std::wstring& host, const ProbeDeps& deps) {
    return deps.get ? deps.get(host) : httpFetch(L"GET", host, L"/", "");
}

int64_t steadyNs(const ProbeDeps& deps) {
    if (deps.nowNs) return deps.nowNs();
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

Exch asterFutures() {
    Exch e = -1;
    parseMarket("ASF", e);
    return e;
}

// "fstream3.asterdex.com" -> "fstream3".
std::string shortName(const std::string& host) { return host.substr(0, host.find('.')); }

std::string msText(double ms) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.0f мс", ms);
    return buf;
}

}  // namespace

double hostLatencyMs(const std::wstring& host, const ProbeDeps& deps) {
    getRoot(host, deps);   // opens the connection; its time would count the handshake
    std::vector<double> times;
    for (int i = 0; i < latencySamples; ++i) {
        const int64_t start = steadyNs(deps);
        const std::string body = getRoot(host, deps);
        const int64_t end = steadyNs(deps);
        if (!body.empty()) times.push_back(static_cast<double>(end - start) / 1e6);
    }
    if (static_cast<int>(times.size()) < latencyMinAnswers) return -1;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void asterWsRead(const std::wstring& path) {
    std::istringstream in(loadStateFile(path).text);
    int value = 0;
    if (in >> value) asterAltStream.store(value == 1);
}

void asterProbe(const std::wstring& path, const ProbeDeps& deps) {
    const MarketNet* net = marketNet(asterFutures());
    if (!net || !*net->altPublicStream.host) return;
    const std::string primary = net->at(HostRole::PublicStream).host;
    const std::string alternative = net->altPublicStream.host;
    const double a = hostLatencyMs(toWide(primary), deps);
    const double b = hostLatencyMs(toWide(alternative), deps);
    if (a < 0 || b < 0) return;
    const bool alt = b < asterAltMustBeat * a;
    asterAltStream.store(alt);
    writeFileAtomic(path, alt ? "1" : "0");
    appJournal.add("Aster фьючерсы: поток " + shortName(alt ? alternative : primary) + " (" + shortName(primary) +
                       " " + msText(a) + ", " + shortName(alternative) + " " + msText(b) + ")",
                   false, true);
}

void startAsterProbe(const std::wstring& path) {
    asterWsRead(path);
    startDetached([path] { runGuarded("проверка потоков Aster", [&] { asterProbe(path); }); });
}
