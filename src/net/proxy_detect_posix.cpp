// Host stand-in of the proxy test's WinHTTP side: there is no WinHTTP, so a
// probe never gets through (tests replace the probes by proxyTestProbeHook).
#include "net/proxy_detect.h"

int64_t httpProbe(HttpHandle, const std::wstring&, const std::wstring&, const ProxyPick*, int32_t& status) {
    status = 0;
    return -1;
}
