// The contract between a feed (threads, sockets, reconnects, status) and the
// market-data protocol of one market (subscriptions, frame parsing, snapshots).
// A Proto is owned by its feed; calls marked "feed mutex" below are made with
// the feed's mutex held, the others only read constant protocol fields.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct Market;
class WebSocket;

// One WebSocket connection a market needs.
struct SockSpec {
    std::string host;
    int32_t port = 443;
    std::string path;                     // with query
    std::vector<std::string> subscribe;   // sent in order right after the socket opens
    std::string pingText;                 // used when Proto::pingText gives nothing
    int32_t pingMs = 0;                   // <= 0: no keep-alive frames
    int32_t sendPauseMs = 0;              // after each subscribe text; protocols leave it 0
};

// A REST book request: always a GET over HTTPS. An empty host means none.
struct SnapReq {
    std::string host;
    std::string path;                     // with query
    bool none() const { return host.empty(); }
};

// A REST book read ahead of the feed mutex (Proto::parseSnapshot); each
// protocol that reads ahead derives its own.
struct ParsedBook {
    virtual ~ParsedBook();
};

using ProtoGet = std::function<std::string(const std::string& host, const std::string& path)>;
using ProtoPost = std::function<std::string(const std::string& host, const std::string& path,
                                            const std::string& body)>;

class Proto {
public:
    virtual ~Proto();
    // No lock; once when the feed is built. Socket index = list position.
    virtual std::vector<SockSpec> sockSpecs(Market& m) = 0;
    // Feed mutex; before every connect attempt. False skips the attempt (back-off).
    virtual bool prepare(int sock, SockSpec& sockSpec, const ProtoGet& get, const ProtoPost& post);
    // Feed mutex; after each connect, before the subscribe texts go out.
    virtual void onOpen(int sock, Market& m);
    // Feed mutex; empty sends the SockSpec's ping text.
    virtual std::string pingText(int sock);
    virtual bool wantsSnapshot();
    virtual SnapReq snapshotUrl(Market& m);
    // Feed mutex; false: the body cannot be used (the loader retries).
    virtual bool applySnapshot(const std::string& body, Market& m);
    // No lock, constant protocol fields only: a protocol with big REST bodies
    // reads them here, so the socket threads sharing the feed mutex are not
    // held up by the parse. Null leaves the body to applySnapshot.
    virtual std::unique_ptr<ParsedBook> parseSnapshot(const std::string& body);
    // Feed mutex; parseSnapshot's result. False as for applySnapshot.
    virtual bool applyParsed(ParsedBook& book, Market& m);
    virtual int32_t refreshMs();
    virtual SnapReq refreshUrl(Market& m);
    virtual SnapReq quickUrl(Market& m);
    virtual void snapshotBegin();
    virtual void snapshotEnd();
    virtual bool streamReady();
    // Feed mutex; every whole message. False asks the feed to resync. Replies
    // are sent on the same socket after the feed mutex is released.
    virtual bool onMessage(int sock, const char* data, std::size_t len, Market& m,
                           std::vector<std::string>& replies) = 0;
    // Feed mutex; socket 0 when the market's resubscribe flag was set. True
    // sends `out` on socket 0; false drops the socket.
    virtual bool resubscribe(Market& m, std::vector<std::string>& out);

    // Set by the feed, under the feed mutex, around applySnapshot of a re-seed
    // (a periodic refresh or the full snapshot after a quick one).
    bool refreshing = false;
};

enum class Reseed { No, Yes };
// A REST body onto the book: read ahead without the feed mutex where the
// protocol can, then applied under it (with Proto::refreshing set for a re-seed).
bool loadSnapshot(Proto& proto, const std::string& body, std::mutex& feedMu, Market& m, Reseed reseed);

// Protocol of market index 0..25; null for any other index, and for markets
// whose protocol is not built yet.
std::unique_ptr<Proto> makeProto(int market);
