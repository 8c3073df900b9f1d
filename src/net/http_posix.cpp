// Host build: no HTTPS transport. Client and connection handles are absent, so
// requests end as "no connection" after the limits and routes have had their say.
#include "net/http.h"

HttpHandle apiSession() { return nullptr; }
HttpHandle dataSession() { return nullptr; }
HttpHandle openProxySession(const std::wstring&, bool) { return nullptr; }
HttpHandle httpConnect(HttpHandle, const std::wstring&, int) { return nullptr; }
std::wstring proxyCreds(HttpHandle, const ProxyPick&) { return {}; }
void sessionsSetProxy(int, const ProxyPick&) {}
bool netStats(const std::string&, HttpHandle) { return false; }

void httpExchange(HttpHandle, const std::string&, const std::wstring&, const std::wstring&, const std::wstring&,
                  const std::wstring&, const std::string&, const ProxyPick&, HttpWire& wire) {
    wire = HttpWire{};
    wire.error = 6;  // ERROR_INVALID_HANDLE
}
