#include "marketdata/relay_link.h"

#include <mutex>

namespace {

std::mutex linkMu;
std::shared_ptr<RelayLink> installed;   // under linkMu

}  // namespace

void setRelayLink(std::shared_ptr<RelayLink> link) {
    std::lock_guard lock(linkMu);
    installed = std::move(link);
}

std::shared_ptr<RelayLink> relayLink() {
    std::lock_guard lock(linkMu);
    return installed;
}

RelayLink::CallReply RelayLink::call(const std::string&, const J&, int64_t) {
    CallReply r;
    r.error = relayDownText;
    return r;
}
