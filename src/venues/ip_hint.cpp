/*
 * Decides from an exchange's refusal text whether to add a hint about IP binding, and builds that
 * hint. ipWhitelistHint looks for telltale words first and only then has firstIpv4 pick out an
 * address. installIpHint registers the function, so it has to run before hints can appear.
 */
#include "venues/ip_hint.h"

#include "net/proxies.h"
#include "net/ws_rpc.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One dotted quad starting at i; its length, or 0.
size_t quadAt(std::string_view t, size_t i) {
    size_t p = i;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (p >= t.size() || t[p] != '.') return 0;
            ++p;
        }
        size_t start = p;
        // At most three digits are read, so value stays below 1000.
        int value = 0;
        while (p < t.size() && isDigit(t[p]) && p - start < 3) value = value * 10 + (t[p++] - '0');
        if (p == start || value > 255) return 0;
        if (p < t.size() && isDigit(t[p])) return 0;  // a fourth digit: not an address
    }
    if (p < t.size() && t[p] == '.' && p + 1 < t.size() && isDigit(t[p + 1])) return 0;  // a fifth part
    return p - i;
}

}  // namespace

std::string firstIpv4(std::string_view t) {
    for (size_t i = 0; i < t.size(); ++i) {
        // An address may not start inside a number or after a dot; otherwise 1.2.3.4.5 would yield
        // 2.3.4.5.
        if (!isDigit(t[i]) || (i > 0 && (isDigit(t[i - 1]) || t[i - 1] == '.'))) continue;
        if (size_t n = quadAt(t, i)) return std::string(t.substr(i, n));
    }
    return {};
}

std::string ipWhitelistHint(std::string_view message, const std::wstring& host) {
    std::string low(message);
    // Only ASCII letters are lowered; the Russian phrases match in lower case alone.
    for (char& c : low)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    static const char* const words[] = {" ip", "ip,", "whitelist", "white list", "white-list",
                                        "белый список", "белом списке", "белого списка"};
    bool speaks = false;
    for (const char* w : words) speaks = speaks || low.find(w) != std::string::npos;
    if (!speaks) return {};
    std::string hint = " Похоже, ключ привязан к IP: запрос пришёл ";
    const std::string ip = firstIpv4(message);
    if (!ip.empty()) hint += "с адреса " + ip + " ";
    hint += "(" + routeLabel(host) + ") — добавьте этот адрес в белый список ключа на бирже или снимите ограничение по IP.";
    return hint;
}

void installIpHint() { setIpHint(ipWhitelistHint); }
