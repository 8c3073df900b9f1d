// The user's proxy list, the per-market proxy choices kept in proxies.txt, and
// the route table that every HTTPS request and WebSocket connection consults
// through proxyChoiceHook. The list is changed on the UI thread (detection
// threads set a row's type and status); the rule lookup runs on any thread.
#pragma once

#include <functional>
#include <string>

// The route of one host. An empty proxy with a clear direct flag means that no
// proxy was chosen: callers treat it like direct.
struct ProxyPick {
    std::wstring proxy;     // "host:port" of an HTTP proxy or "127.0.0.1:port" of a local bridge
    std::wstring user;
    std::wstring password;
    bool direct = false;    // the caller must go direct
    std::wstring label;     // proxy name (or host) + ", SOCKS5" / ", HTTP"
};

// (host, orders traffic?, route out) -> a rule applied. Empty until
// proxiesLoad installs the rule lookup; installed once, before traffic starts.
using ProxyChoiceFn = std::function<bool(const std::wstring& host, bool orders, ProxyPick& out)>;
extern ProxyChoiceFn proxyChoiceHook;
