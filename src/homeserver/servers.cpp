/*
 * Keeps the server addresses in servers.txt and opens connections that count only when the
 * certificate digest matches. serverList turns the file's pairs and the built-in addresses into an
 * ordered list to try; serverGood and serverTold write back what worked and what was announced.
 * srvOpen takes one address through openPinned, which splits off the port, connects and compares
 * digests, and puts the kind of failure into words. srvIdent adds the machine and installation ids
 * to a request's arguments. Access to servers.txt runs under serversMutex; the installation id and
 * the test pins have mutexes of their own.
 */
#include "homeserver/servers.h"

#include <random>
#include <sstream>

#include "core/data_folder.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "homeserver/home_config.h"

// Not recursive: serverList, serverGood and serverTold lock it themselves, so their callers must
// not hold it.
std::mutex serversMutex;

namespace {

constexpr std::size_t maxToldAddressChars = 127;
constexpr std::size_t installIdChars = 32;

std::wstring serversPath() { return dataDir() + L"\\servers.txt"; }
std::wstring installIdPath() { return dataDir() + L"\\install.id"; }

bool toldChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
           c == ':';
}

// The character set has no blanks, so an address that passes is always one word, as the format of
// servers.txt needs.
bool toldAddress(const std::string& a) {
    if (a.empty() || a.size() > maxToldAddressChars) return false;
    for (char c : a)
        if (!toldChar(c)) return false;
    return true;
}

bool hexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Lower case only, because openPinned compares the pin with the certificate's digest as plain
// text.
bool digestText(const std::string& pin) {
    if (pin.size() != 64) return false;
    for (char c : pin)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::mutex pinsMu;
HomePins pinsOverride;   // under pinsMu

std::mutex installMu;
std::string installCached;   // under installMu

}  // namespace

// Reads word by word, three to an entry, with line breaks counting as blanks; an incomplete last
// entry is dropped. "good data srv:8443" becomes ("good data", "srv:8443").
ServerPairs serversLoad() {
    ServerPairs out;
    std::istringstream in(loadStateFile(serversPath()).text);
    std::string kind, role, address;
    while (in >> kind >> role >> address) out.emplace_back(kind + " " + role, address);
    return out;
}

void serversSave(const ServerPairs& list) {
    std::string text;
    for (const auto& [key, value] : list) text += key + " " + value + "\n";
    queueFileWrite(serversPath(), std::move(text));
}

std::vector<std::wstring> serverList(std::string_view role, const std::wstring& defaultAddress) {
    ServerPairs pairs;
    {
        std::lock_guard lock(serversMutex);
        pairs = serversLoad();
    }
    std::vector<std::wstring> out;
    // Compares whole texts, so "srv" and "srv:443" stay two entries.
    auto add = [&out](const std::wstring& a) {
        if (a.empty()) return;
        for (const std::wstring& known : out)
            if (known == a) return;
        out.push_back(a);
    };
    const std::string told = "told " + std::string(role);
    const std::string good = "good " + std::string(role);
    for (const auto& [key, value] : pairs)
        if (key == told) add(toWide(value));
    for (const auto& [key, value] : pairs)
        if (key == good) add(toWide(value));
    add(defaultAddress);
    if (role == "upd") add(homeUpdSecond());
    return out;
}

void serverGood(std::string_view role, const std::wstring& address) {
    const std::string key = "good " + std::string(role);
    const std::string value = toUtf8(address);
    // Held from the load to the save, so a change made by another thread in between cannot be
    // lost.
    std::lock_guard lock(serversMutex);
    ServerPairs pairs = serversLoad();
    for (auto& [k, v] : pairs) {
        if (k != key) continue;
        if (v == value) return;
        v = value;
        serversSave(pairs);
        return;
    }
    pairs.emplace_back(key, value);
    serversSave(pairs);
}

void serverTold(const J& announced) {
    // Anything but an array leaves the told lines as they are, while an empty array removes them
    // all.
    if (announced.kind != J::arrKind) return;
    std::lock_guard lock(serversMutex);
    const ServerPairs old = serversLoad();
    ServerPairs fresh;
    // Keeps the other lines in their order; the announced ones go after them.
    for (const auto& p : old)
        if (p.first.rfind("told ", 0) != 0) fresh.push_back(p);
    announced.each([&fresh](std::string_view, const J& e) {
        const std::string role = e.at(0).str();
        const std::string address = e.at(1).str();
        if ((role == "data" || role == "upd") && toldAddress(address)) fresh.emplace_back("told " + role, address);
    });
    if (fresh != old) serversSave(fresh);
}

std::wstring homeDataDefault() { return toWide(homeDataAddress); }
std::wstring homeUpdSecond() { return toWide(homeUpdAddress); }

void setHomePinsForTests(HomePins pins) {
    std::lock_guard lock(pinsMu);
    pinsOverride = std::move(pins);
}

std::string homeDataPin() {
    // Each role falls back on its own, so a test can replace one digest and leave the other built
    // in.
    std::lock_guard lock(pinsMu);
    return pinsOverride.data.empty() ? std::string(homeDataPinText) : pinsOverride.data;
}

std::string homeUpdPin() {
    std::lock_guard lock(pinsMu);
    return pinsOverride.upd.empty() ? std::string(homeUpdPinText) : pinsOverride.upd;
}

HostPort splitAddress(const std::wstring& address, int defaultPort) {
    HostPort hp{address, defaultPort};
    const std::size_t colon = address.find(L':');
    // A second colon, as in "::1", makes the whole text the host.
    if (colon == std::wstring::npos || address.find(L':', colon + 1) != std::wstring::npos) return hp;
    const std::wstring digits = address.substr(colon + 1);
    // At most five digits keeps the sum below at 99999 or less, so it cannot overflow before the
    // range test.
    if (digits.empty() || digits.size() > 5) return hp;
    int port = 0;
    for (wchar_t c : digits) {
        if (c < L'0' || c > L'9') return hp;
        port = port * 10 + (c - L'0');
    }
    if (port < 1 || port > 65535) return hp;
    return {address.substr(0, colon), port};
}

PinnedResult openPinned(const std::wstring& address, int defaultPort, const std::string& pin, int connectTimeoutMs,
                        const ProxyPick& route) {
    PinnedResult r;
    if (!digestText(pin)) {
        r.fail = PinnedFail::Pin;
        return r;
    }
    const HostPort hp = splitAddress(address, defaultPort);
    auto socket = std::make_shared<WebSocket>();
    WsPinnedOpen o;
    o.connectTimeoutMs = connectTimeoutMs;
    o.route = route;
    const WsUpgrade up = socket->openPinned(hp.host, hp.port, L"/", o);
    // A failure at the Upgrade stage goes on to the digest comparison, so a server with a foreign
    // certificate is reported as Pin even when it also refused the upgrade.
    if (!up.ok && up.stage != WsStage::Upgrade) {
        r.fail = up.stage == WsStage::Connect ? PinnedFail::Connect : PinnedFail::Exchange;
        r.error = up.error;
        return r;
    }
    if (up.certSha256 != pin) {
        socket->close();   // nothing was sent on it
        r.fail = PinnedFail::Pin;
        return r;
    }
    if (!up.ok) {
        r.fail = PinnedFail::Upgrade;
        r.error = up.error;
        return r;
    }
    r.socket = std::move(socket);
    return r;
}

bool srvOpen(std::shared_ptr<WebSocket>& socket, const std::wstring& address, std::string& err,
             int connectTimeoutMs) {
    PinnedResult r = openPinned(address, 443, homeDataPin(), connectTimeoutMs);
    switch (r.fail) {
        case PinnedFail::None:
            socket = std::move(r.socket);
            return true;
        case PinnedFail::Connect: err = srvNoLinkText; break;
        // The constant ends with an open bracket, closed here after the system error code.
        case PinnedFail::Exchange: err = srvNotAnsweringText + std::to_string(r.error) + ")"; break;
        case PinnedFail::Pin: err = srvPinText; break;
        case PinnedFail::Upgrade: err = srvNotAcceptedText; break;
    }
    // On failure the caller's socket is left untouched.
    return false;
}

std::string machineId() {
    const std::string guid = readMachineGuid();
    return guid.empty() ? std::string("win-unknown") : "win-" + guid;
}

std::string installId() {
    // Held through reading and making the id, so two first callers cannot end up with different
    // ones.
    std::lock_guard lock(installMu);
    if (!installCached.empty()) return installCached;
    std::istringstream in(loadStateFile(installIdPath()).text);
    std::string word;
    in >> word;
    // A missing file leaves the word empty, which fails the length test and leads to a new id.
    bool hex = word.size() == installIdChars;
    for (char c : word) hex = hex && hexDigit(c);
    if (!hex) {
        static constexpr char digits[] = "0123456789abcdef";
        std::random_device random;
        word.clear();
        // The low four bits of each random value pick one digit, 128 bits over the 32 digits.
        for (std::size_t i = 0; i < installIdChars; ++i) word += digits[random() & 15];
        queueFileWrite(installIdPath(), word + "\n");
    }
    // Later calls answer from here and do not depend on the queued write having reached the disk.
    installCached = word;
    return word;
}

void forgetInstallId() {
    std::lock_guard lock(installMu);
    installCached.clear();
}

J srvIdent(J args) {
    args.set("dev", machineId());
    args.set("inst", installId());
    args.set("build", "common");
    return args;
}
