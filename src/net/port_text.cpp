#include "net/port_text.h"

std::optional<int> readPort(std::string_view text) {
    // Five digits at most: longer texts could overflow before the range check.
    if (text.empty() || text.size() > 5) return std::nullopt;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 65535) return std::nullopt;
    return v;
}
