// The one reader of a TCP port written as text: URLs, CONNECT heads, hosts.txt
// and proxies.txt all read ports through it. Pure; any thread.
#pragma once
#include <optional>
#include <string_view>

// Decimal digits only (no sign, blank or leading "+"), value 1..65535; empty
// for anything else, "0" included.
std::optional<int> readPort(std::string_view text);
