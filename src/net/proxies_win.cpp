// Windows edge of the proxy settings: the Yes/No question and the shared
// client handles of the HTTP layer.
#include <windows.h>

#include "net/http.h"
#include "net/proxies.h"

bool proxyAskUser(const std::wstring& text) {
    return MessageBoxW(GetForegroundWindow(), text.c_str(), L"Vantrel Dovarin", MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void proxySessionsDirect() { sessionsSetProxy(1, ProxyPick{}); }
