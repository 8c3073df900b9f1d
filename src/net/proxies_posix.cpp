// Host stand-in of the proxy settings' Windows edge: no message box (the
// answer is No) and no shared WinHTTP handles.
#include "net/proxies.h"

bool proxyAskUser(const std::wstring&) { return false; }

void proxySessionsDirect() {}
