/*
 * Sends JSON calls, and uploads with a binary body, over one pinned WebSocket and waits for the
 * reply with the same id. connect settles the route, opens the socket and starts a detached
 * reader; the reader joins fragments into whole messages and puts them in an Inbox, from which
 * reply takes them. Inbox and socket are held by shared pointers on both sides, so either side may
 * finish first. close drops both, and calls then fail at once until connect succeeds again.
 */
#include "homeserver/srv_rpc.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/format.h"
#include "core/thread_guard.h"
#include "homeserver/report_upload.h"
#include "homeserver/servers.h"
#include "net/http.h"
#include "net/proxies.h"
#include "net/websocket.h"

// What the reader thread hands the caller: whole messages in arrival order,
// and the end of the socket. Shared by the link and its reader, which may
// still be blocked in a receive after the link is gone.
struct SrvRpc::Inbox {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> messages;
    std::size_t bytes = 0;   // of the messages waiting
    // Set once, by the reader, after its last message is in; messages still waiting can be read
    // first.
    bool ended = false;
};

namespace {

// Messages that wait for the caller beyond this end the link: a server that
// pushes without end must not take the memory.
constexpr std::size_t maxWaitingBytes = SrvRpc::maxMessageBytes * 2;

std::string callFrame(int64_t id, const std::string& fn, const J& args) {
    return J::object({{"op", "call"}, {"id", J(static_cast<long long>(id))}, {"fn", fn}, {"a", args}}).dump();
}

std::string errorText(const J& e) { return e.kind == J::strKind ? e.text : e.dump(); }

void readLoop(const std::shared_ptr<WebSocket>& socket, const std::shared_ptr<SrvRpc::Inbox>& inbox);

}  // namespace

SrvRpc::SrvRpc() = default;

SrvRpc::~SrvRpc() { close(); }

void SrvRpc::close() {
    if (socket_) socket_->close();   // wakes the reader; it ends when its receive returns
    socket_.reset();
    inbox_.reset();
}

bool SrvRpc::open(std::string& err) {
    const std::vector<std::wstring> list = serverList("upd", homeDataDefault());
    err = rpcNoLinkText;
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::string why;
        // The last address gets the longer time, as nothing is left to try after it: with four
        // addresses the connect times are 5, 5, 5 and 15 s.
        if (connect(list[i], why, i + 1 == list.size() ? lastConnectMs : connectMs, updPort, homeUpdPin())) {
            serverGood("upd", list[i]);
            return true;
        }
        err = why;
    }
    return false;
}

bool SrvRpc::connect(const std::wstring& address, std::string& err, int connectTimeoutMs, int port,
                     const std::string& pin) {
    // The old link goes first, so a failure below leaves no socket and no inbox that a call could
    // use.
    close();
    ProxyPick route;
    {
        std::lock_guard lock(proxyListMutex);
        const bool row = updProxy >= 0 && updProxy < static_cast<int32_t>(proxyList.size());
        if (!row) route.direct = true;
    }
    if (!route.direct) route = routeOfProxy(updProxy);
    // Through the proxy only when its session can be had; the label says so.
    const bool proxied = !route.direct && !route.proxy.empty() && httpSession(route, false) != nullptr;
    if (!proxied) {
        route = ProxyPick{};
        route.direct = true;
    }
    label_ = proxied ? " (через прокси «" + toUtf8(route.label) + "»)" : std::string();

    PinnedResult r = openPinned(address, port, pin, connectTimeoutMs, route);
    switch (r.fail) {
        case PinnedFail::None: break;
        case PinnedFail::Connect: err = rpcNoLinkText + label_; return false;
        case PinnedFail::Exchange: err = rpcNotAnsweringText + std::to_string(r.error) + ")" + label_; return false;
        case PinnedFail::Pin: err = rpcPinText; return false;
        case PinnedFail::Upgrade: err = rpcNotAcceptedText + label_; return false;
    }
    socket_ = std::move(r.socket);
    inbox_ = std::make_shared<Inbox>();
    try {
        startDetached([socket = socket_, inbox = inbox_] {
            runGuarded("сервер: приём ответа", [&] { readLoop(socket, inbox); });
            std::lock_guard lock(inbox->mu);   // whatever ended the loop, the caller stops waiting
            inbox->ended = true;
            inbox->cv.notify_all();
        });
    } catch (const std::exception&) {
        // Without a reader nobody would ever fill the inbox, so the open socket is given up as
        // well.
        close();
        err = rpcNoLinkText + label_;
        return false;
    }
    return true;
}

namespace {

void readLoop(const std::shared_ptr<WebSocket>& socket, const std::shared_ptr<SrvRpc::Inbox>& inbox) {
    std::unique_ptr<char[]> buf(new char[SrvRpc::recvBufBytes]);
    std::string message;
    for (;;) {
        const WsReadResult r = socket->readSome(buf.get(), SrvRpc::recvBufBytes);
        if (r.kind == WsRead::Error || r.kind == WsRead::Close) return;
        // The first test keeps append inside the buffer; the second bounds the message while it is
        // still being joined, so a stream of fragments without end stops at 128 MiB.
        if (r.bytes > SrvRpc::recvBufBytes || message.size() + r.bytes > SrvRpc::maxMessageBytes) {
            socket->close();
            return;
        }
        message.append(buf.get(), r.bytes);
        if (r.kind == WsRead::Fragment) continue;
        std::lock_guard lock(inbox->mu);
        if (inbox->bytes + message.size() > maxWaitingBytes) {
            socket->close();
            return;
        }
        inbox->bytes += message.size();
        inbox->messages.push_back(std::move(message));
        // A moved-from string has no promised content, and the next message must start empty.
        message = std::string();
        inbox->cv.notify_all();
    }
}

}  // namespace

J SrvRpc::reply(int64_t id, const std::string& lostText, const std::string& silentText) {
    if (!inbox_) throw SrvRpcError(lostText);
    // One deadline for the whole wait: messages that are skipped do not extend it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(srvRpcReplyWaitMs.load());
    for (;;) {
        std::string message;
        {
            std::unique_lock lock(inbox_->mu);
            const bool came = inbox_->cv.wait_until(lock, until, [&] { return !inbox_->messages.empty() || inbox_->ended; });
            if (!came) {
                // close lets go of the inbox, possibly the last hold on it, and the mutex inside
                // must not be destroyed while locked.
                lock.unlock();
                close();   // the reply may yet come: no later call must take it for its own
                throw SrvRpcError(silentText);
            }
            // The wait ended with nothing queued, so the reader is done and no reply can come.
            if (inbox_->messages.empty()) throw SrvRpcError(lostText);
            message = std::move(inbox_->messages.front());
            inbox_->messages.pop_front();
            inbox_->bytes -= message.size();
        }
        const J m = J::parse(message);
        // Ids start at 1, so a message without one reads as -1 and never matches.
        if (m.get("id").int64(-1) != id) continue;   // a push, or the reply of an earlier call
        if (m.has("e")) throw SrvRpcError(errorText(m.get("e")));
        return m.get("r");
    }
}

J SrvRpc::call(const std::string& fn, const J& args) {
    const int64_t id = ++counter_;
    const std::string frame = callFrame(id, fn, args);
    if (!socket_ || !socket_->sendFrame(frame.data(), frame.size(), WsSend::Text)) throw SrvRpcError(rpcDroppedText);
    return reply(id, rpcDroppedText, rpcNoReplyText);
}

J SrvRpc::upload(const std::string& fn, const J& args, const std::string& blob, const Progress& progress) {
    const int64_t id = ++counter_;
    const std::string frame = callFrame(id, fn, args);
    if (!socket_ || !socket_->sendFrame(frame.data(), frame.size(), WsSend::Text))
        throw SrvRpcError(rpcDroppedAtStartText);
    const std::size_t total = blob.size();
    std::size_t sent = 0;
    while (sent < total) {
        // Only the last piece closes the binary message: 40000 bytes go as 16384, 16384 and 7232,
        // the first two as fragments.
        const std::size_t n = std::min(pieceBytes, total - sent);
        const bool last = sent + n == total;
        if (!socket_->sendFrame(blob.data() + sent, n, last ? WsSend::Binary : WsSend::BinaryFragment))
            throw SrvRpcError("связь оборвалась на " + std::to_string(uploadPercent(sent, total)) + "% отправки");
        sent += n;
        // Asked after the last piece as well: a false there fails the upload though all bytes are
        // sent.
        if (progress && !progress(sent, total)) throw SrvRpcError(uploadSlowText(uploadPercent(sent, total)));
    }
    // A lost link and a silent server get the same text here, since the blob has gone out in full
    // either way.
    const std::string silent = rpcSentNoReplyText + label_ + (label_.empty() ? rpcTryProxyText : "");
    return reply(id, silent, silent);
}
