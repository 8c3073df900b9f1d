// The home server's addresses and identity: servers.txt (the addresses each
// role was reached at or announced), the ordered list of addresses to try,
// the pinned WebSocket open of the data role, the device id and the
// installation id that requests carry. Any thread; servers.txt is read and
// rewritten under serversMutex.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "net/websocket.h"

// servers.txt in memory: (kind and role joined by a blank, address), in file
// order, e.g. ("good data", "srv.example:8443").
using ServerPairs = std::vector<std::pair<std::string, std::string>>;

// Held around every read and read-modify-write of servers.txt.
extern std::mutex serversMutex;
// With serversMutex held: the file's pairs (empty when it is missing), and
// the file rewritten whole from a list.
ServerPairs serversLoad();
void serversSave(const ServerPairs& list);

// The addresses to try for a role ("data" or "upd"), each once, first
// occurrence winning: the told ones, then the good ones (file order), then
// the caller's default, and for "upd" the update role's built-in second
// address.
std::vector<std::wstring> serverList(std::string_view role, const std::wstring& defaultAddress);
// The address that just worked becomes the role's "good" line (the file is
// written only when it changes).
void serverGood(std::string_view role, const std::wstring& address);
// The hello reply's "addrs": every told line replaced by the announced
// [role, address] pairs that pass (role "data" or "upd"; an address of 1 to
// 127 characters of 0-9, a-z, A-Z, ".", "-", ":"). Nothing unless an array;
// the file is written only when the list changed.
void serverTold(const J& announced);

// The role's built-in addresses and certificate digests (the build's).
std::wstring homeDataDefault();
std::wstring homeUpdSecond();
// Tests: digests that stand for the built-in ones while set (empty: the
// build's). Never read from a file.
struct HomePins {
    std::string data;
    std::string upd;
};
void setHomePinsForTests(HomePins pins);
std::string homeDataPin();
std::string homeUpdPin();

// An address's host and port: "host:port" when it carries one (a single
// colon followed by 1 to 65535), else the whole text with defaultPort.
struct HostPort {
    std::wstring host;
    int port = 443;
};
HostPort splitAddress(const std::wstring& address, int defaultPort);

// Where a pinned open failed, for the caller's own words.
enum class PinnedFail { None, Connect, Exchange, Pin, Upgrade };
struct PinnedResult {
    std::shared_ptr<WebSocket> socket;   // set on success only
    PinnedFail fail = PinnedFail::None;
    uint32_t error = 0;                  // system error code of a Connect or Exchange failure
};
// Opens a WebSocket to the address (its port, else defaultPort) that is
// accepted only when the server's certificate has the given SHA-256 (lower-case
// hex); a wrong or missing digest closes it before anything is sent. A pin
// that is no digest (a build without one) refuses without connecting. The
// route is direct unless it names a proxy.
PinnedResult openPinned(const std::wstring& address, int defaultPort, const std::string& pin, int connectTimeoutMs,
                        const ProxyPick& route = {});

// The data role's open for the home-server link: port 443 unless the address
// gives one, the data-role digest, and the error text in the link's words.
bool srvOpen(std::shared_ptr<WebSocket>& socket, const std::wstring& address, std::string& err,
             int connectTimeoutMs);

inline constexpr char srvNoLinkText[] = "нет связи с сервером Вартена";
inline constexpr char srvNotAnsweringText[] = "сервер Вартена не отвечает (";
inline constexpr char srvPinText[] = "сертификат сервера Вартена не наш — соединение не принято";
inline constexpr char srvNotAcceptedText[] = "сервер Вартена не принял соединение";

// "win-" and the machine's GUID (the registry's MachineGuid; /etc/machine-id
// on the host build), "win-unknown" when it cannot be read. Read at every use.
std::string machineId();
// 32 lower-case hex digits kept in install.id (a readable id of 32 hex digits
// is kept as it is), made once per process when missing.
std::string installId();
// The argument object with "dev", "inst" and "build" appended.
J srvIdent(J args);

// The platform's machine GUID text; empty when it cannot be read.
std::string readMachineGuid();
// Tests: forgets the cached installation id.
void forgetInstallId();
