// The home-server link as the relayed feeds see it: subscribe a symbol key for
// book and trades and receive its pushes. The link itself lives in the layer
// above and installs itself here at start-up; none is installed before that.
// Any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/json.h"

class RelayLink {
public:
    // One push of the key: {"op":"b"|"t"|"_on", ...}; runs on the link's thread.
    using Handler = std::function<void(const J& push)>;
    enum State : int32_t { Refused = 3, Lost = 4 };

    virtual ~RelayLink() = default;
    // Registers the handler and sends the key's subscription when the wish
    // of its handlers changed. The link calls copies of its handlers: one
    // may still run once after unsubscribe has returned for its handle, so
    // a handler keeps what it uses alive itself.
    virtual uint32_t subscribe(const std::string& key, bool book, bool trades, Handler h) = 0;
    // Removes the handler and updates the key's wish (unsubscribes the key
    // when no other handler wants it).
    virtual void unsubscribe(uint32_t handle) = 0;
    // Forgets what was last sent for the key and sends its subscription again;
    // the server answers with a full book.
    virtual void resync(const std::string& key) = 0;
    // The link's connection state; Refused and Lost mean no relay.
    virtual int32_t state() = 0;
    // Last measured round trip to the server, ms.
    virtual int64_t pingMs() = 0;

    // One request to the server: function `fn` with the argument object,
    // waiting up to timeoutMs for the reply. `ok` false carries the reason
    // in the server's or the link's words; a link that cannot call says so.
    struct CallReply {
        bool ok = false;
        J result;
        std::string payload;   // the binary frame the server sent for this call
        std::string error;
    };
    virtual CallReply call(const std::string& fn, const J& args, int64_t timeoutMs);
};

// The reason of a call without a link.
inline constexpr char relayDownText[] = "сервер Вартена недоступен";

void setRelayLink(std::shared_ptr<RelayLink> link);
std::shared_ptr<RelayLink> relayLink();   // null while none is installed
