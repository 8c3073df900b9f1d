// WinHTTP side of the proxy test: two GET requests on one connection.
#include <windows.h>
#include <winhttp.h>

#include "core/mono_clock.h"
#include "net/hosts.h"
#include "net/proxy_detect.h"

int64_t httpProbe(HttpHandle session, const std::wstring& host, const std::wstring& path, const ProxyPick* route,
                  int32_t& status) {
    if (!session) return -1;
    const HostTarget to = mapHost(host, 443);
    HINTERNET conn = WinHttpConnect(static_cast<HINTERNET>(session), to.host.c_str(),
                                    static_cast<INTERNET_PORT>(to.port), 0);
    if (!conn) return -1;
    int64_t result = -1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int64_t t0 = uptimeMs();
        HINTERNET req = WinHttpOpenRequest(conn, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
        if (!req) {
            status = static_cast<int32_t>(GetLastError());
            break;
        }
        if (route && !route->direct && !route->user.empty()) {
            WinHttpSetOption(req, WINHTTP_OPTION_PROXY_USERNAME, const_cast<wchar_t*>(route->user.c_str()),
                             static_cast<DWORD>(route->user.size()));
            WinHttpSetOption(req, WINHTTP_OPTION_PROXY_PASSWORD, const_cast<wchar_t*>(route->password.c_str()),
                             static_cast<DWORD>(route->password.size()));
            WinHttpSetCredentials(req, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, route->user.c_str(),
                                  route->password.c_str(), nullptr);
        }
        bool ok = WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
                  WinHttpReceiveResponse(req, nullptr);
        if (ok) {
            DWORD code = 0, len = sizeof code;
            WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                                &code, &len, WINHTTP_NO_HEADER_INDEX);
            status = static_cast<int32_t>(code);
            char buf[512];
            DWORD got = 0;
            while (WinHttpReadData(req, buf, sizeof buf, &got) && got > 0) {
            }
            result = uptimeMs() - t0;
        } else {
            status = static_cast<int32_t>(GetLastError());
        }
        WinHttpCloseHandle(req);
        if (!ok) break;   // -1 after a failed first attempt, else the first attempt's time
    }
    WinHttpCloseHandle(conn);
    return result;
}
