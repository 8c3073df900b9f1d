// The hint added to an exchange's refusal when the API key looks bound to IP
// addresses. Portable; any thread.
#pragma once

#include <string>
#include <string_view>

// Empty unless the message speaks of an IP restriction; then a sentence naming
// the address found in the message (when there is one) and the route the
// request took to the host.
std::string ipWhitelistHint(std::string_view message, const std::wstring& host);
// The first IPv4 address in the text, or empty.
std::string firstIpv4(std::string_view text);
// Hands ipWhitelistHint to the order channel's refused-login line (start-up).
void installIpHint();
