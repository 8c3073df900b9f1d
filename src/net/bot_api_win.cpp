// The WinHTTP side of the Bot API requests: the bot's direct client handle
// and one request on a route, with the time-outs the caller asks for.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>

#include "core/format.h"
#include "net/bot_api.h"
#include "net/http.h"

namespace {

constexpr const wchar_t* agentName = L"VantrelDovarin";

// Synchronous, with the system's automatic proxy setting (a build without it
// takes the Windows proxy settings the older way). Never closed.
HINTERNET directSession() {
    static HINTERNET h = [] {
        HINTERNET s = WinHttpOpen(agentName, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
        if (!s)
            s = WinHttpOpen(agentName, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
        return s;
    }();
    return h;
}

std::wstring wideAscii(const std::string& s) {
    // The path holds the token, the method and its query: ASCII only.
    return std::wstring(s.begin(), s.end());
}

}  // namespace

BotApiReply botApiExchange(bool direct, const ProxyPick& route, const BotApiCall& call) {
    BotApiReply out;
    HttpHandle client = direct ? static_cast<HttpHandle>(directSession()) : httpSession(route, false);
    if (!client) return out;
    HttpHandle conn = httpConnect(client, toWide(botApiHost), botApiPort);
    if (!conn) return out;
    const wchar_t* verb = call.body.empty() ? L"GET" : L"POST";
    HINTERNET req = WinHttpOpenRequest(static_cast<HINTERNET>(conn), verb, wideAscii(call.path).c_str(), nullptr,
                                       WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (!req) return out;
    if (!direct) proxyCreds(req, route);
    WinHttpSetTimeouts(req, botResolveMs, botConnectMs, call.sendMs, call.receiveMs);
    // Not every WinHTTP takes the receive time-out for the wait on the
    // reply's headers (a long poll waits there): set explicitly.
    DWORD headerMs = static_cast<DWORD>(call.receiveMs);
    WinHttpSetOption(req, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headerMs, sizeof headerMs);
    std::wstring headers;
    if (!call.contentType.empty()) headers = L"Content-Type: " + wideAscii(call.contentType) + L"\r\n";
    const DWORD len = static_cast<DWORD>(call.body.size());
    BOOL ok = WinHttpSendRequest(req, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                 headers.empty() ? 0 : static_cast<DWORD>(-1),
                                 call.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(call.body.data()),
                                 len, len, 0);
    if (ok) ok = WinHttpReceiveResponse(req, nullptr);
    if (!ok) {
        WinHttpCloseHandle(req);
        return out;
    }
    DWORD status = 0, size = sizeof status;
    if (WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                            &status, &size, WINHTTP_NO_HEADER_INDEX))
        out.status = static_cast<int32_t>(status);
    // While data is available and less than the limit has been read; a
    // longer reply is cut at the limit.
    while (out.body.size() < botReplyMaxBytes) {
        DWORD avail = 0;
        if (!WinHttpQueryDataAvailable(req, &avail) || avail == 0) break;
        const std::size_t old = out.body.size();
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(avail, botReplyMaxBytes - old));
        out.body.resize(old + want);
        DWORD got = 0;
        if (!WinHttpReadData(req, out.body.data() + old, want, &got)) {
            out.body.resize(old);
            break;
        }
        out.body.resize(old + got);
        if (got == 0) break;
    }
    WinHttpCloseHandle(req);
    return out;
}
