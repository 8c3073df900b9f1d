#include "features/fin/fin_text.h"

#include <cmath>

void appendNum(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "nan";
        return;
    }
    // Whole numbers below 10^15 print as their digits: the common case of
    // the files (times, dollar amounts) without the general conversion.
    if (std::fabs(v) < 1e15 && v == std::trunc(v) && !(v == 0 && std::signbit(v))) {
        appendInt(out, static_cast<std::int64_t>(v));
        return;
    }
    char b[40];
    const auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::general, 15);
    out.append(b, r.ptr);
}

void appendInt(std::string& out, std::int64_t v) {
    char b[24];
    const auto r = std::to_chars(b, b + sizeof b, v);
    out.append(b, r.ptr);
}

void appendField(std::string& out, Dashed text) {
    if (text.text.empty()) {
        out += '-';
        return;
    }
    for (char c : text.text) out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
}
