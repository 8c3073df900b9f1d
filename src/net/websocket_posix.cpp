// Host build: there is no WinHTTP, so sockets use the link that never
// connects unless a test installs its own through wsLinkFactory.
#include "net/websocket.h"

std::unique_ptr<WsLink> makePlatformLink() { return nullptr; }
