#include "net/hosts.h"

#include <map>
#include <mutex>
#include <string>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "net/port_text.h"

namespace {

struct Target {
    std::string host;
    int port = 0;  // 0: keep the caller's port
};

constexpr std::size_t maxHostsFileBytes = 1 << 20;

std::mutex mapMu;
std::map<std::string, Target> hostMap;  // key: host in lower case
bool mapLoaded = false;

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool hostChars(std::string_view s) {
    if (s.empty() || s.size() > 253) return false;
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Parses the file into `out`; bad lines go to the log with their number.
void parseLines(std::string_view text, std::map<std::string, Target>& out) {
    std::size_t pos = 0;
    int lineNo = 0;
    while (pos <= text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        HostsLine read;
        if (readHostsLine(line, read).ok) {
            if (!read.from.empty()) out[lower(read.from)] = Target{std::move(read.to), read.port};
        } else {
            DayLog::write("hosts.txt: строка " + std::to_string(lineNo) +
                              " не понята (нужно «адрес новый_адрес:порт») — пропущена",
                          true);
        }
        if (end == text.size()) break;
    }
}

void ensureLoaded() {
    if (mapLoaded) return;
    mapLoaded = true;
    const FileHead f = loadStateFile(dataDir() + L"\\hosts.txt", maxHostsFileBytes);
    parseLines(f.text, hostMap);
}

std::string narrow(const std::wstring& w) {
    std::string s;
    s.reserve(w.size());
    for (wchar_t c : w) s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return s;
}

}  // namespace

std::atomic<bool> asterAltStream{false};

namespace {

const Endpoint* endpointOf(Exch market, HostRole role) {
    const MarketNet* m = marketNet(market);
    if (!m) return nullptr;
    if (role == HostRole::PublicStream && *m->altPublicStream.host &&
        asterAltStream.load(std::memory_order_relaxed))
        return &m->altPublicStream;
    if (role == HostRole::PublicRest && !*m->at(role).host) return &m->at(HostRole::Rest);
    return &m->at(role);
}

}  // namespace

std::string exchangeHost(Exch market, HostRole role) {
    const Endpoint* e = endpointOf(market, role);
    return e ? e->host : std::string();
}

std::string_view exchangeHostName(Exch market, HostRole role) {
    const Endpoint* e = endpointOf(market, role);
    return e ? std::string_view(e->host) : std::string_view();
}

int exchangePort(Exch market, HostRole role) {
    const Endpoint* e = endpointOf(market, role);
    return e ? e->port : 443;
}

std::string exchangeStreamPath(Exch market) {
    const MarketNet* m = marketNet(market);
    return m ? m->streamPath : std::string();
}

std::string mapHostText(std::string_view host, int port, int* portOut) {
    std::lock_guard<std::mutex> lk(mapMu);
    ensureLoaded();
    if (portOut) *portOut = port;
    if (hostMap.empty()) return std::string(host);
    auto it = hostMap.find(lower(host));
    if (it == hostMap.end()) return std::string(host);
    if (portOut && it->second.port != 0) *portOut = it->second.port;
    return it->second.host;
}

HostTarget mapHost(const std::wstring& host, int port) {
    // Only ASCII host names can be in the file; anything else passes unchanged.
    for (wchar_t c : host)
        if (c >= 0x80) return {host, port};
    int p = port;
    std::string to = mapHostText(narrow(host), port, &p);
    return {std::wstring(to.begin(), to.end()), p};
}

void reloadHostMap() {
    std::lock_guard<std::mutex> lk(mapMu);
    hostMap.clear();
    mapLoaded = false;
    ensureLoaded();
}

int setHostMapText(std::string_view text) {
    std::map<std::string, Target> fresh;
    parseLines(text, fresh);
    std::lock_guard<std::mutex> lk(mapMu);
    hostMap = std::move(fresh);
    mapLoaded = true;
    return static_cast<int>(hostMap.size());
}

Parsed readHostsLine(std::string_view line, HostsLine& out) {
    out = HostsLine{};
    if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    std::string_view words[3];
    int n = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        if (i >= line.size()) break;
        std::size_t j = i;
        while (j < line.size() && !isBlank(line[j])) ++j;
        if (n < 3) words[n] = line.substr(i, j - i);
        ++n;
        i = j;
    }
    if (n == 0) return {true, {}};
    if (n != 2) return {false, "нужно два слова: адрес и новый адрес"};
    if (!hostChars(words[0])) return {false, "адрес «" + std::string(words[0]) + "» не имя узла"};
    std::string_view to = words[1];
    int port = 0;
    if (auto colon = to.rfind(':'); colon != std::string_view::npos) {
        const std::string_view portText = to.substr(colon + 1);
        const std::optional<int> p = readPort(portText);
        if (!p) return {false, "порт «" + std::string(portText) + "» не число 1..65535"};
        port = *p;
        to = to.substr(0, colon);
    }
    if (!hostChars(to)) return {false, "новый адрес «" + std::string(to) + "» не имя узла"};
    out.from = std::string(words[0]);
    out.to = std::string(to);
    out.port = port;
    return {true, {}};
}
