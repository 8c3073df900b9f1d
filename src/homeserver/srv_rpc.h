// One-shot links to the home server: a pinned WebSocket to the update role
// (version checks and downloads) or the data role (support reports, the
// bot's server watch) for one request or a few in a row, through the proxy
// chosen for updates and support. Made on the stack of the worker thread
// that uses it and closed when it goes; nothing in it is shared, except with
// its own reader thread, which outlives it only until the socket's last
// receive returns.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/json.h"

class WebSocket;

// A failed call or upload: the text is the user's (Russian), one of the
// texts below or the server's "e".
class SrvRpcError : public std::runtime_error {
public:
    explicit SrvRpcError(const std::string& text) : std::runtime_error(text) {}
};

inline constexpr char rpcNoLinkText[] = "нет связи с сервером";
inline constexpr char rpcNotAnsweringText[] = "сервер не отвечает (";
inline constexpr char rpcPinText[] = "сертификат сервера не наш — обновление не принято";
inline constexpr char rpcNotAcceptedText[] = "сервер не принял соединение";
inline constexpr char rpcDroppedText[] = "связь прервалась";
inline constexpr char rpcNoReplyText[] = "сервер не ответил";
inline constexpr char rpcDroppedAtStartText[] = "связь прервалась в самом начале";
inline constexpr char rpcSentNoReplyText[] = "отправлено, но сервер не ответил";
inline constexpr char rpcTryProxyText[] =
    " — попробуйте через прокси (выбор — в окне «Техподдержка» или ⚙ → Обновление)";

// How long a reply is waited for. Under Wine a WebSocket receive is not
// bounded by the request's receive time-out, so the link bounds the wait
// itself. Tests shorten it.
inline std::atomic<int64_t> srvRpcReplyWaitMs{120000};

class SrvRpc {
public:
    static constexpr int updPort = 8443;
    static constexpr int dataPort = 443;
    static constexpr int connectMs = 5000;       // every address but the last
    static constexpr int lastConnectMs = 15000;
    static constexpr std::size_t pieceBytes = 16384;
    static constexpr std::size_t recvBufBytes = 65536;
    // A reply longer than this ends the link (a download's plain chunk is
    // the longest the server sends, at most the program file in Base64).
    static constexpr std::size_t maxMessageBytes = std::size_t(128) << 20;

    using Progress = std::function<bool(std::uint64_t sent, std::uint64_t total)>;

    SrvRpc();
    ~SrvRpc();   // closes the socket
    SrvRpc(const SrvRpc&) = delete;
    SrvRpc& operator=(const SrvRpc&) = delete;

    // The update role: its addresses in order (servers.txt's, the data role's
    // built-in address, the update role's own), port 8443 unless an address
    // says otherwise, the update role's digest; the first that opens is
    // noted as the role's good address. False with the last failure's text.
    bool open(std::string& err);
    // One address (its port, else `port`) whose certificate must have the
    // digest `pin`, through the proxy chosen for updates and support. A
    // failure leaves the object ready for the next address.
    bool connect(const std::wstring& address, std::string& err, int connectTimeoutMs, int port,
                 const std::string& pin);
    // The call's "r"; throws SrvRpcError with the link's words or the
    // server's "e". Replies to other ids are skipped.
    J call(const std::string& fn, const J& args);
    // The call frame, then the blob as one binary message in pieces of
    // pieceBytes, calling progress(sent, total) after each piece (false stops
    // the upload); then the reply as call reads it.
    J upload(const std::string& fn, const J& args, const std::string& blob, const Progress& progress);

    // " (через прокси «label»)" through a proxy, empty when direct.
    const std::string& routeLabel() const { return label_; }

    struct Inbox;   // the reader thread's hand-over (srv_rpc.cpp)

private:
    void close();
    // The next complete message of the reply to id, by the wait bound; the
    // error names what failed to come.
    J reply(int64_t id, const std::string& lostText, const std::string& silentText);

    std::shared_ptr<WebSocket> socket_;
    std::shared_ptr<Inbox> inbox_;
    int64_t counter_ = 0;
    std::string label_;
};
