// The WinHTTP link of a WebSocket: one connection handle of its own (not the
// request connection cache) and the upgraded WebSocket handle. The WebSocket
// calls shut() only when no receive or send runs on the handles, and wakes a
// blocked receive before that with a close frame (wake()).
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <atomic>

#include "net/hash.h"
#include "net/hosts.h"
#include "net/http.h"
#include "net/websocket.h"

namespace {

// SHA-256 of the encoded certificate the server presented on the request's
// connection, lower-case hex; empty when there is none.
std::string serverCertDigest(HINTERNET req) {
    PCCERT_CONTEXT cert = nullptr;
    DWORD size = sizeof cert;
    if (!WinHttpQueryOption(req, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) || !cert) return {};
    const Bytes der(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
    CertFreeCertificateContext(cert);
    return hexOf(sha256(der));
}

class WinLink final : public WsLink {
public:
    ~WinLink() override { shut(); }

    void route(const std::wstring& host, bool orders, ProxyPick& route) override {
        HttpHandle fallback = orders ? apiSession() : dataSession();
        client_ = routeSession(host, orders, fallback, route);
    }

    WsUpgrade open(const std::wstring& host, int port, const std::wstring& path, const ProxyPick& route) override {
        return openWith(host, port, path, route, nullptr);
    }

    WsUpgrade openPinned(const std::wstring& host, int port, const std::wstring& path,
                         const WsPinnedOpen& pin) override {
        // Direct: the data session, with automatic proxy detection.
        const bool direct = pin.route.direct || pin.route.proxy.empty();
        client_ = direct ? dataSession() : httpSession(pin.route, false);
        return openWith(host, port, path, pin.route, &pin);
    }

    WsReadResult receive(char* buf, size_t cap) override {
        WsReadResult r;
        HINTERNET ws = ws_.load();
        if (!ws) {
            r.error = ERROR_INVALID_HANDLE;
            return r;
        }
        DWORD got = 0;
        WINHTTP_WEB_SOCKET_BUFFER_TYPE type = WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE;
        DWORD err = WinHttpWebSocketReceive(ws, buf, static_cast<DWORD>(cap), &got, &type);
        if (err != NO_ERROR) {
            r.error = err;
            return r;
        }
        r.bytes = got;
        r.binary = type == WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE ||
                   type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE;
        switch (type) {
            case WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE:
            case WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE: r.kind = WsRead::Fragment; break;
            case WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE:
            case WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE: r.kind = WsRead::Message; break;
            default: r.kind = WsRead::Close; break;
        }
        return r;
    }

    void send(const char* data, size_t len) override { sendFrame(data, len, WsSend::Text); }

    bool sendFrame(const char* data, size_t len, WsSend kind) override {
        HINTERNET ws = ws_.load();
        if (!ws) return false;
        const WINHTTP_WEB_SOCKET_BUFFER_TYPE type =
            kind == WsSend::Text     ? WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE
            : kind == WsSend::Binary ? WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE
                                     : WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE;
        return WinHttpWebSocketSend(ws, type, const_cast<char*>(data), static_cast<DWORD>(len)) == NO_ERROR;
    }

    void closeStatus(uint16_t& code, std::string& reason) override {
        code = 0;
        reason.clear();
        HINTERNET ws = ws_.load();
        if (!ws) return;
        USHORT status = 0;
        char text[WINHTTP_WEB_SOCKET_MAX_CLOSE_REASON_LENGTH] = {};
        DWORD got = 0;
        if (WinHttpWebSocketQueryCloseStatus(ws, &status, text, sizeof(text), &got) == NO_ERROR) {
            code = status;
            reason.assign(text, got);
        }
    }

    void wake() override {
        // Closing the handle would not wake a receive blocked on it (seen
        // under Wine), and must not happen under it anyway: a close frame
        // makes the peer answer with its own, which ends that receive. A dead
        // peer ends it only when its connection dies: Wine bounds no
        // WebSocket receive by the receive time-out.
        HINTERNET ws = ws_.load();
        if (ws && !closeSent_.exchange(true))
            WinHttpWebSocketShutdown(ws, WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS, nullptr, 0);
    }

    void shut() override {
        if (HINTERNET ws = ws_.exchange(nullptr)) {
            if (!closeSent_.exchange(true))
                WinHttpWebSocketShutdown(ws, WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS, nullptr, 0);
            WinHttpCloseHandle(ws);
        }
        if (HINTERNET conn = conn_.exchange(nullptr)) WinHttpCloseHandle(conn);
    }

private:
    WsUpgrade openWith(const std::wstring& host, int port, const std::wstring& path, const ProxyPick& route,
                       const WsPinnedOpen* pin) {
        WsUpgrade up;
        up.stage = WsStage::Connect;
        shut();  // a second connect on one socket starts from clean handles
        if (!client_) {
            up.error = ERROR_INVALID_HANDLE;
            return up;
        }
        const HostTarget to = mapHost(host, port);
        if (to.port < 1 || to.port > 65535) {  // INTERNET_PORT is 16 bits: never cut to another port
            up.error = ERROR_INVALID_PARAMETER;
            return up;
        }
        HINTERNET conn = WinHttpConnect(static_cast<HINTERNET>(client_), to.host.c_str(),
                                        static_cast<INTERNET_PORT>(to.port), 0);
        if (!conn) {
            up.error = GetLastError();
            return up;
        }
        conn_.store(conn);
        HINTERNET req = WinHttpOpenRequest(conn, L"GET", path.empty() ? L"/" : path.c_str(), nullptr,
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
        if (!req) {
            up.error = GetLastError();
            return up;
        }
        up.label = proxyCreds(req, route);
        if (pin) {
            // The digest below stands for the platform's checks, which would
            // refuse a server certificate of no public authority.
            DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE |
                          SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
            WinHttpSetOption(req, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
            WinHttpSetTimeouts(req, pin->connectTimeoutMs, pin->connectTimeoutMs, pin->sendTimeoutMs,
                               pin->receiveTimeoutMs);
            DWORD wait = static_cast<DWORD>(pin->receiveTimeoutMs);
            WinHttpSetOption(req, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait, sizeof wait);
        }
        up.stage = WsStage::Exchange;
        bool ok = WinHttpSetOption(req, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0) &&
                  WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
                  WinHttpReceiveResponse(req, nullptr);
        if (!ok) {
            up.error = GetLastError();
        } else {
            up.stage = WsStage::Upgrade;
            if (pin) up.certSha256 = serverCertDigest(req);
            DWORD status = 0, size = sizeof(status);
            if (WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                    WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
                up.status = static_cast<int>(status);
            else
                up.error = GetLastError();
            // Some WinHTTP builds complete an upgrade whatever the server
            // answered: only a 101 makes a socket.
            if (up.status == 101) {
                HINTERNET ws = WinHttpWebSocketCompleteUpgrade(req, 0);
                if (ws) {
                    closeSent_.store(false);
                    ws_.store(ws);
                    up.ok = true;
                } else {
                    up.error = GetLastError();
                }
            }
        }
        WinHttpCloseHandle(req);
        return up;
    }

    HttpHandle client_ = nullptr;
    std::atomic<HINTERNET> ws_{nullptr};
    std::atomic<HINTERNET> conn_{nullptr};
    std::atomic<bool> closeSent_{false};  // the close frame of the current socket went out
};

}  // namespace

std::unique_ptr<WsLink> makePlatformLink() { return std::make_unique<WinLink>(); }
