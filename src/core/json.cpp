#include "core/json.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Exact doubles: every power up to 1e22 is representable, so an integer of at
// most 2^53 divided by one of them rounds once, to the nearest double.
constexpr double pow10Table[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Steps 1 to 3 of the number reading: true with `out` set when the whole text
// is a plain decimal that converts exactly.
bool fastDecimal(const char* p, std::size_t n, double& out) {
    const char* s = p;
    const char* const e = p + n;
    bool neg = false;
    if (s < e && (*s == '+' || *s == '-')) {
        neg = *s == '-';
        ++s;
    }
    if (s == e) return false;
    std::uint64_t v = 0;
    int significant = 0;
    int decimals = 0;
    bool dot = false;
    bool digit = false;
    for (; s < e; ++s) {
        char c = *s;
        if (c >= '0' && c <= '9') {
            if (v != 0 || c != '0') {
                if (++significant >= 20) return false;  // would not fit 64 bits
            }
            v = v * 10 + static_cast<unsigned>(c - '0');
            digit = true;
            if (dot) ++decimals;
        } else if (c == '.' && !dot) {
            dot = true;
        } else {
            return false;
        }
    }
    if (!digit || v > (std::uint64_t{1} << 53) || decimals > 22) return false;
    double d = static_cast<double>(v) / pow10Table[decimals];
    out = neg ? -d : d;
    return true;
}

bool isNumChar(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

int hexVal(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four characters after \u, read as hex up to the first non-hex character.
unsigned hex4(const char* p) {
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
        int h = hexVal(p[i]);
        if (h < 0) break;
        v = v * 16 + static_cast<unsigned>(h);
    }
    return v;
}

void putUtf8(std::string& out, unsigned cp) {
    char b[4];
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        b[0] = static_cast<char>(0xC0 | (cp >> 6));
        b[1] = static_cast<char>(0x80 | (cp & 0x3F));
        out.append(b, 2);
    } else if (cp < 0x10000) {
        b[0] = static_cast<char>(0xE0 | (cp >> 12));
        b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        b[2] = static_cast<char>(0x80 | (cp & 0x3F));
        out.append(b, 3);
    } else {
        b[0] = static_cast<char>(0xF0 | (cp >> 18));
        b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        b[3] = static_cast<char>(0x80 | (cp & 0x3F));
        out.append(b, 4);
    }
}

bool isBookKey(const std::string& k) {
    switch (k.size()) {
    case 1: return k[0] == 'b' || k[0] == 'a';
    case 4: return k == "bids" || k == "asks";
    default: return false;
    }
}

// strtod wants a terminated text; frames are not terminated.
double slowNum(const char* p, std::size_t n) {
    if (n == 0) return 0;
    char small[64];
    std::unique_ptr<char[]> big;
    char* buf = small;
    if (n >= sizeof small) {
        big.reset(new char[n + 1]);
        buf = big.get();
    }
    std::memcpy(buf, p, n);
    buf[n] = 0;
    return std::strtod(buf, nullptr);
}

void putDouble(std::string& out, double d) {
    // std::to_chars with a precision formats exactly as printf "%.17g" in the C
    // locale, whatever locale the process runs in.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 17);
    out.append(buf, r.ptr);
}

}  // namespace

double parseNum(const char* p, std::size_t n) {
    double d;
    if (fastDecimal(p, n, d)) return d;
    return slowNum(p, n);
}

void jsonQuoteTo(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    const char* p = s.data();
    const char* const e = p + s.size();
    while (p < e) {
        const char* run = p;
        while (p < e && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') ++p;
        out.append(run, p);
        if (p == e) break;
        char c = *p++;
        switch (c) {
        case '"': out.append("\\\"", 2); break;
        case '\\': out.append("\\\\", 2); break;
        case '\n': out.append("\\n", 2); break;
        case '\r': out.append("\\r", 2); break;
        case '\t': out.append("\\t", 2); break;
        default: {
            char u[6] = {'\\', 'u', '0', '0', hex[(c >> 4) & 0xF], hex[c & 0xF]};
            out.append(u, 6);
        }
        }
    }
    out.push_back('"');
}

std::string jsonQuote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    jsonQuoteTo(out, s);
    return out;
}

// ---- building --------------------------------------------------------------

J::J(long long v) : kind(numKind), number(static_cast<double>(v)) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    text.assign(buf, r.ptr);
}

J::J(unsigned long v) : J(static_cast<unsigned long long>(v)) {}

J::J(unsigned long long v) : kind(numKind), number(static_cast<double>(v)) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    text.assign(buf, r.ptr);
}

J::J(J&& o) noexcept
    : kind(o.kind), flag(o.flag), number(o.number), text(std::move(o.text)),
      items(std::move(o.items)), entries(std::move(o.entries)) {
    o.text.clear();
    o.items.clear();
    o.entries.clear();
}

J& J::operator=(J&& o) noexcept {
    if (this == &o) return *this;
    kind = o.kind;
    flag = o.flag;
    number = o.number;
    text = std::move(o.text);
    items = std::move(o.items);
    entries = std::move(o.entries);
    o.text.clear();
    o.items.clear();
    o.entries.clear();
    return *this;
}

J J::array(std::initializer_list<J> list) {
    J j;
    j.kind = arrKind;
    j.items.assign(list.begin(), list.end());
    return j;
}

J J::object(std::initializer_list<std::pair<std::string, J>> list) {
    J j;
    j.kind = objKind;
    j.entries.assign(list.begin(), list.end());
    return j;
}

J& J::set(std::string key, J v) {
    kind = objKind;
    for (auto& e : entries) {
        if (e.first == key) {
            e.second = std::move(v);
            return *this;
        }
    }
    entries.emplace_back(std::move(key), std::move(v));
    return *this;
}

J& J::push(J v) {
    kind = arrKind;
    items.push_back(std::move(v));
    return *this;
}

// ---- reading ---------------------------------------------------------------

const J& J::null() {
    static const J shared;
    return shared;
}

const J& J::get(std::string_view key) const {
    if (kind == objKind) {
        for (const auto& e : entries)
            if (e.first == key) return e.second;
    }
    return null();
}

const J& J::at(std::size_t i) const {
    if (kind == arrKind && i < items.size()) return items[i];
    return null();
}

std::size_t J::size() const {
    if (kind == arrKind) return items.size();
    if (kind == objKind) return entries.size();
    return 0;
}

double J::num(double def) const {
    switch (kind) {
    case numKind: return number;
    case boolKind: return flag ? 1.0 : 0.0;
    case strKind: {
        if (text.empty()) return def;
        double d;
        if (fastDecimal(text.data(), text.size(), d)) return d;
        const char* s = text.c_str();
        char* end = nullptr;
        d = std::strtod(s, &end);
        return end == s ? def : d;
    }
    default: return def;
    }
}

long long J::int64(long long def) const {
    if (kind == numKind && text.empty()) {
        // A plain cast of NaN or of a value outside the range is undefined.
        if (std::isnan(number)) return def;
        if (number >= 9223372036854775807.0) return LLONG_MAX;
        if (number <= -9223372036854775808.0) return LLONG_MIN;
        return static_cast<long long>(number);
    }
    if ((kind == numKind || kind == strKind) && !text.empty())
        return std::strtoll(text.c_str(), nullptr, 10);
    return def;
}

std::string J::str() const {
    switch (kind) {
    case numKind:
    case strKind: return text;
    case boolKind: return flag ? "true" : "false";
    default: return {};
    }
}

bool J::truthy() const {
    switch (kind) {
    case boolKind: return flag;
    case numKind: return number != 0;
    case strKind: return text == "true" || text == "1";
    default: return false;
    }
}

void J::dumpTo(std::string& out) const {
    switch (kind) {
    case boolKind: out.append(flag ? "true" : "false"); break;
    case numKind:
        if (!text.empty())
            out.append(text);
        else
            putDouble(out, number);
        break;
    case strKind: jsonQuoteTo(out, text); break;
    case arrKind:
        out.push_back('[');
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) out.push_back(',');
            items[i].dumpTo(out);
        }
        out.push_back(']');
        break;
    case objKind:
        out.push_back('{');
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i) out.push_back(',');
            jsonQuoteTo(out, entries[i].first);
            out.push_back(':');
            entries[i].second.dumpTo(out);
        }
        out.push_back('}');
        break;
    case rawKind: out.append(text); break;
    default: out.append("null"); break;
    }
}

std::string J::dump() const {
    std::string out;
    dumpTo(out);
    return out;
}

J J::take(std::string_view key) && {
    if (kind == objKind) {
        for (auto& e : entries)
            if (e.first == key) return std::move(e.second);
    }
    return J();
}

J J::takeAt(std::size_t i) && {
    if (kind == arrKind && i < items.size()) return std::move(items[i]);
    return J();
}

// ---- parsing ---------------------------------------------------------------

bool JReader::string(std::string& out) {
    if (p >= end || *p != '"') return false;
    ++p;
    // Without a closing quote anywhere the string cannot end.
    const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
    if (!q) return false;
    const char* bs = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(q - p)));
    if (!bs) {
        out.assign(p, q);
        p = q + 1;
        return true;
    }
    out.assign(p, bs);
    p = bs;
    while (p < end) {
        const char* run = p;
        while (p < end && *p != '"' && *p != '\\') ++p;
        out.append(run, p);
        if (p >= end) return false;
        if (*p == '"') {
            ++p;
            return true;
        }
        if (end - p < 2) return false;  // backslash as the last byte
        char c = p[1];
        p += 2;
        switch (c) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
            if (end - p < 4) return false;
            unsigned cp = hex4(p);
            p += 4;
            if (cp >= 0xD800 && cp <= 0xDBFF && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
                unsigned lo = hex4(p + 2);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    cp = 0x10000 + (cp - 0xD800) * 0x400 + (lo - 0xDC00);
                    p += 6;
                }
            }
            putUtf8(out, cp);
            break;
        }
        default: out.push_back(c);
        }
    }
    return false;
}

bool JReader::rawSide(J& out) {
    const char* s = p;
    int level = 0;
    while (p < end) {
        char c = *p++;
        if (c == '[' || c == '{') {
            ++level;
        } else if (c == ']' || c == '}') {
            if (--level == 0) {
                out.kind = J::rawKind;
                out.text.assign(s, p);
                return true;
            }
        } else if (c == '"') {
            while (p < end) {
                char d = *p++;
                if (d == '\\') {
                    if (p < end) ++p;
                } else if (d == '"') {
                    break;
                }
            }
        }
    }
    return false;
}

bool JReader::value(J& out) {
    skipWs();
    if (p >= end) return false;
    switch (*p) {
    case '{': {
        if (depth >= maxJsonDepth) return false;
        ++p;
        out.kind = J::objKind;
        skipWs();
        if (p < end && *p == '}') {
            ++p;
            return true;
        }
        if (out.entries.capacity() < 8) out.entries.reserve(8);
        ++depth;
        for (;;) {
            skipWs();
            std::string key;
            if (!string(key)) return false;
            skipWs();
            if (p >= end || *p != ':') return false;
            ++p;
            out.entries.emplace_back(std::move(key), J());
            auto& e = out.entries.back();
            if (rawLevels) {
                skipWs();
                if (p < end && *p == '[' && isBookKey(e.first)) {
                    if (!rawSide(e.second)) return false;
                } else if (!value(e.second)) {
                    return false;
                }
            } else if (!value(e.second)) {
                return false;
            }
            skipWs();
            if (p >= end) return false;
            if (*p == ',') {
                ++p;
                continue;
            }
            if (*p == '}') {
                ++p;
                --depth;
                return true;
            }
            return false;
        }
    }
    case '[': {
        if (depth >= maxJsonDepth) return false;
        ++p;
        out.kind = J::arrKind;
        skipWs();
        if (p < end && *p == ']') {
            ++p;
            return true;
        }
        std::size_t want = (p < end && (*p == '[' || *p == '{')) ? 16 : 4;
        if (out.items.capacity() < want) out.items.reserve(want);
        ++depth;
        for (;;) {
            out.items.emplace_back();
            if (!value(out.items.back())) return false;
            skipWs();
            if (p >= end) return false;
            if (*p == ',') {
                ++p;
                continue;
            }
            if (*p == ']') {
                ++p;
                --depth;
                return true;
            }
            return false;
        }
    }
    case '"':
        out.kind = J::strKind;
        return string(out.text);
    case 't':
        if (end - p >= 4 && std::memcmp(p, "true", 4) == 0) {
            p += 4;
            out.kind = J::boolKind;
            out.flag = true;
            return true;
        }
        return false;
    case 'f':
        if (end - p >= 5 && std::memcmp(p, "false", 5) == 0) {
            p += 5;
            out.kind = J::boolKind;
            out.flag = false;
            return true;
        }
        return false;
    case 'n':
        if (end - p >= 4 && std::memcmp(p, "null", 4) == 0) {
            p += 4;
            return true;
        }
        return false;
    default: {
        const char* s = p;
        while (p < end && isNumChar(*p)) ++p;
        if (p == s) return false;
        out.kind = J::numKind;
        out.text.assign(s, p);
        out.number = parseNum(s, static_cast<std::size_t>(p - s));
        return true;
    }
    }
}

namespace {
J parseWith(const char* p, std::size_t n, bool raw) {
    if (!p) n = 0;
    JReader r;
    r.p = p ? p : "";
    r.end = r.p + n;
    r.rawLevels = raw;
    J out;
    if (!r.value(out)) return J();
    return out;
}
}  // namespace

J J::parse(const char* p, std::size_t n) { return parseWith(p, n, false); }

J J::parseBook(const char* p, std::size_t n) { return parseWith(p, n, true); }
