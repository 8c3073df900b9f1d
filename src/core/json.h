// The JSON value of the whole program: REST replies, stream frames and request
// bodies. A parsed number keeps its source text; book mode keeps the level
// arrays of a book side as raw text for the level scanner `J::levels`.
// A value carries no lock: one thread at a time uses it. The shared null that
// missing lookups return is read-only and safe to read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Deeper nesting than this fails the parse: hostile frames must not be able to
// exhaust the stack of a feed thread.
constexpr int maxJsonDepth = 512;

// Text to double: a decimal fast path for ordinary prices and quantities,
// `strtod` for everything else (exponents, long mantissas). An empty text is 0.
// `strtod` follows the C locale, which this program never changes.
double parseNum(const char* p, std::size_t n);
inline double parseNum(std::string_view s) { return parseNum(s.data(), s.size()); }

// A JSON string literal of `s` (quotes included). Bytes >= 0x80 pass unchanged.
std::string jsonQuote(std::string_view s);
void jsonQuoteTo(std::string& out, std::string_view s);

struct J {
    static constexpr std::int32_t nullKind = 0;
    static constexpr std::int32_t boolKind = 1;
    static constexpr std::int32_t numKind = 2;
    static constexpr std::int32_t strKind = 3;
    static constexpr std::int32_t arrKind = 4;
    static constexpr std::int32_t objKind = 5;
    static constexpr std::int32_t rawKind = 6;  // unparsed book side (book mode)

    std::int32_t kind = nullKind;
    bool flag = false;
    double number = 0;
    // string value; source text of a parsed number (empty when built from a
    // double); raw JSON text of a kind-6 value
    std::string text;
    std::vector<J> items;
    std::vector<std::pair<std::string, J>> entries;

    J() = default;
    J(bool b) : kind(boolKind), flag(b) {}
    J(double d) : kind(numKind), number(d) {}
    J(long long v);
    J(int v) : J(static_cast<long long>(v)) {}
    J(long v) : J(static_cast<long long>(v)) {}
    J(unsigned v) : J(static_cast<long long>(v)) {}
    J(unsigned long v);
    J(unsigned long long v);
    J(const std::string& s) : kind(strKind), text(s) {}
    J(std::string&& s) : kind(strKind), text(std::move(s)) {}
    J(std::string_view s) : kind(strKind), text(s) {}
    J(const char* s) : kind(strKind), text(s ? s : "") {}  // else it would pick J(bool)

    J(const J& o) = default;
    J(J&& o) noexcept;
    J& operator=(const J& o) = default;
    J& operator=(J&& o) noexcept;
    ~J() = default;

    static J array(std::initializer_list<J> list);
    static J object(std::initializer_list<std::pair<std::string, J>> list);

    // Makes this an object; replaces the first entry with `key` or appends.
    // Returns *this so that calls chain.
    J& set(std::string key, J v);
    // Makes this an array and appends `v`; returns *this.
    J& push(J v);

    // Text that does not parse (or nests deeper than maxJsonDepth) gives null,
    // never a partial tree. Text after the first complete value is ignored.
    static J parse(const char* p, std::size_t n);
    static J parse(std::string_view s) { return parse(s.data(), s.size()); }
    // As parse, but the array values of keys "b", "a", "bids" and "asks" stay
    // unparsed (kind 6), for `levels`.
    static J parseBook(const char* p, std::size_t n);
    static J parseBook(std::string_view s) { return parseBook(s.data(), s.size()); }

    // The one shared null: never modified.
    static const J& null();

    const J& get(std::string_view key) const;
    const J& at(std::size_t i) const;
    bool has(std::string_view key) const { return &get(key) != &null(); }
    std::size_t size() const;
    bool isNull() const { return kind == nullKind; }

    double num(double def = 0) const;
    long long int64(long long def = 0) const;
    long long asInt64(long long def = 0) const { return int64(def); }
    std::string str() const;
    bool truthy() const;

    std::string dump() const;
    void dumpTo(std::string& out) const;

    J take(std::string_view key) &&;
    J takeAt(std::size_t i) &&;

    // Walks a raw book side (kind 6) and calls f(price, quantity) per level;
    // further elements of a level are skipped. Other kinds call nothing.
    template <class F>
    void levels(F&& f) const;
};

// The parse cursor. `rawLevels` is on only for J::parseBook.
struct JReader {
    const char* p = nullptr;
    const char* end = nullptr;
    bool rawLevels = false;
    int depth = 0;

    bool value(J& out);
    bool string(std::string& out);
    void skipWs() {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
    }
    bool rawSide(J& out);
};

template <class F>
void J::levels(F&& f) const {
    if (kind != rawKind) return;
    const char* p = text.data();
    const char* const e = p + text.size();
    auto isSep = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ','; };
    auto isTokEnd = [](char c) { return c == ' ' || c == '"' || c == ',' || c == ']'; };
    auto skipSep = [&] {
        while (p < e && isSep(*p)) ++p;
    };
    if (p < e && *p == '[') ++p;
    for (;;) {
        skipSep();
        if (p >= e || static_cast<unsigned char>(*p) <= 0x2C || *p != '[') return;
        ++p;
        skipSep();
        bool quoted = p < e && *p == '"';
        if (quoted) ++p;
        const char* s = p;
        while (p < e && !isTokEnd(*p)) ++p;
        if (p >= e) return;  // cut inside the price: no pair
        double price = parseNum(s, static_cast<std::size_t>(p - s));
        if (quoted && *p == '"') ++p;
        skipSep();
        quoted = p < e && *p == '"';
        if (quoted) ++p;
        s = p;
        while (p < e && !isTokEnd(*p)) ++p;
        double qty = parseNum(s, static_cast<std::size_t>(p - s));
        if (quoted && p < e && *p == '"') ++p;
        // rest of the level: order counts, flags, nested arrays
        int depth = 1;
        while (p < e && depth > 0) {
            char c = *p++;
            if (c == '[') {
                ++depth;
            } else if (c == ']') {
                --depth;
            } else if (c == '"') {
                while (p < e) {
                    char d = *p++;
                    if (d == '\\') {
                        if (p < e) ++p;
                    } else if (d == '"') {
                        break;
                    }
                }
            }
        }
        f(price, qty);
    }
}
