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

// Number texts. Prices, quantities and ids from the wire are JSON number text
// or the exchanges' quoted decimals: an optional sign, digits with at most one
// point (".5", "5." and leading zeros pass), an optional exponent. Nothing
// else is a number: no blanks, "nan", "inf", hex floats or trailing text, so
// a NaN can never come out of a reader and become a key of a book side.
// `why` is one of the texts below, for the caller's log line.
struct NumRead {
    bool ok = false;
    const char* why = "";
};
inline constexpr char numWhyEmpty[] = "пустой текст вместо числа";
inline constexpr char numWhyNotNumber[] = "не число";
inline constexpr char numWhyRange[] = "число вне диапазона";
inline constexpr char numWhyFraction[] = "дробное число вместо целого";

// A number text to double: a decimal fast path for ordinary prices and
// quantities, `strtod` for exponents and long mantissas (after the text has
// passed the check above; `strtod` follows the C locale, which this program
// never changes). A value beyond the double range sets `out` to +-infinity and
// fails with numWhyRange; other failures leave `out` as it was.
NumRead readNum(const char* p, std::size_t n, double& out);
inline NumRead readNum(std::string_view s, double& out) { return readNum(s.data(), s.size(), out); }
// A number text read as a whole to an integer: "1.5e3" is 1500. A fraction
// sets `out` truncated toward zero and fails with numWhyFraction; a value
// beyond 64 bits sets `out` saturated and fails with numWhyRange; other
// failures leave `out` as it was.
NumRead readInt(const char* p, std::size_t n, long long& out);
inline NumRead readInt(std::string_view s, long long& out) { return readInt(s.data(), s.size(), out); }

// readNum as a plain double: an empty text is 0, a value beyond the range is
// +-infinity, and any text that is not a number is NaN (which is how the word
// "nan" of state files that write it for an unknown value reads back).
double parseNum(const char* p, std::size_t n);
inline double parseNum(std::string_view s) { return parseNum(s.data(), s.size()); }

// What the level scanner did with a raw book side. A level whose price or
// quantity is not a finite number is skipped (never handed out) and counted;
// the first reason is kept.
struct LevelScan {
    bool ok = true;
    const char* why = "";
    std::size_t skipped = 0;
};
inline constexpr char levelWhyPrice[] = "цена уровня книги не число";
inline constexpr char levelWhyQty[] = "количество уровня книги не число";
inline constexpr char levelWhyCut[] = "сторона книги оборвана";
inline constexpr char levelWhyShape[] = "в стороне книги не уровень";

// The level scanner over the text of one raw book side, "[[p,q,...],...]"
// (J::levels of a parseBook side, or a side read straight from a frame):
// f(price, qty) for each level in order.
template <class F>
LevelScan scanLevels(const char* p, std::size_t n, F&& f);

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

    // A number, a numeric string (readNum) or a bool (1 or 0). Fails for other
    // kinds and for a number that is not finite (`out` still gets it).
    NumRead readDouble(double& out) const;
    // A number or numeric string read as a whole (readInt); a number built
    // from a double is truncated toward zero. Bools and other kinds fail.
    NumRead readInt64(long long& out) const;
    // readDouble's value, def when it has none; a number value gives its
    // double whatever it holds.
    double num(double def = 0) const;
    // readInt64's value, truncated or saturated as it sets it; def when there
    // is no number.
    long long int64(long long def = 0) const;
    // A number as int64(def); a string: the decimal integer at its start
    // (leading blanks, a sign, digits up to the first other character; 0
    // without digits, saturated); other kinds: def.
    long long asInt64(long long def = 0) const;
    // A string as asInt64; a number with source text: the integer part of
    // that text (digits before "." or "e"); a number built from a double:
    // truncated toward zero; other kinds: 0.
    long long intOf() const;
    // f(key, value) per entry of an object, f("", element) per element of an
    // array, in order; never for other kinds.
    template <class F>
    void each(F&& f) const {
        static const std::string noKey;
        if (kind == objKind) {
            for (const auto& [k, v] : entries) f(k, v);
        } else if (kind == arrKind) {
            for (const J& v : items) f(noKey, v);
        }
    }
    std::string str() const;
    bool truthy() const;

    std::string dump() const;
    void dumpTo(std::string& out) const;

    J take(std::string_view key) &&;
    J takeAt(std::size_t i) &&;

    // Walks a raw book side (kind 6) and calls f(price, quantity) per level
    // whose price and quantity read (readNum, finite); further elements of a
    // level are skipped. Other kinds call nothing and report success.
    template <class F>
    LevelScan levels(F&& f) const;
};

// The members of one JSON object read straight from its text, in order, each
// value as its own text (a string with its quotes, an object or array from
// its bracket to the matching one): for hot frames whose few wanted fields
// need no tree. Keys with escapes, bare words other than true/false/null and
// anything cut or misplaced are faults; nested values are matched by brackets
// only (their content is for the reader of that value). Never reads outside
// the text.
class JFields {
public:
    JFields(const char* p, std::size_t n) : p_(p), end_(p + n) { open(); }
    explicit JFields(std::string_view s) : JFields(s.data(), s.size()) {}
    // The next member; false at the end of the object or on a fault.
    bool next(std::string_view& key, std::string_view& value);
    // The same in two steps: the key, then either its value's text or, for
    // an object value, a reader of that object (object) whose end the outer
    // reader then takes up (resume) without reading the object twice.
    bool nextKey(std::string_view& key);
    bool value(std::string_view& value);
    JFields object();
    bool resume(const JFields& inner);
    // The object was read to its closing brace with nothing but blanks after
    // it, and without a fault.
    bool whole() const;

private:
    void open();
    void skipWs() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n')) ++p_;
    }
    bool skipString();
    bool fault();
    const char* p_;
    const char* end_;
    int depth_ = 1;
    bool ok_ = true;
    bool closed_ = false;
    bool first_ = true;
    bool atValue_ = false;   // a key was read, its value not yet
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
LevelScan J::levels(F&& f) const {
    if (kind != rawKind) return {};
    return scanLevels(text.data(), text.size(), std::forward<F>(f));
}

template <class F>
LevelScan scanLevels(const char* p, std::size_t n, F&& f) {
    LevelScan res;
    auto fail = [&res](const char* why) {
        if (res.ok) res.why = why;
        res.ok = false;
    };
    const char* const e = p + n;
    auto isSep = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ','; };
    auto isTokEnd = [](char c) {
        return c == ' ' || c == '"' || c == ',' || c == ']' || c == '\t' || c == '\r' || c == '\n';
    };
    auto skipSep = [&] {
        while (p < e && isSep(*p)) ++p;
    };
    if (p < e && *p == '[') ++p;
    for (;;) {
        skipSep();
        if (p >= e) {
            fail(levelWhyCut);
            return res;
        }
        if (*p != '[') {
            if (*p != ']') fail(levelWhyShape);
            return res;
        }
        ++p;
        skipSep();
        bool quoted = p < e && *p == '"';
        if (quoted) ++p;
        const char* s = p;
        while (p < e && !isTokEnd(*p)) ++p;
        if (p >= e) {  // cut inside the price: no pair
            fail(levelWhyCut);
            ++res.skipped;
            return res;
        }
        double price = 0;
        const bool priceOk = readNum(s, static_cast<std::size_t>(p - s), price).ok;
        if (quoted && *p == '"') ++p;
        skipSep();
        quoted = p < e && *p == '"';
        if (quoted) ++p;
        s = p;
        while (p < e && !isTokEnd(*p)) ++p;
        double qty = 0;
        const bool qtyOk = readNum(s, static_cast<std::size_t>(p - s), qty).ok;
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
        if (priceOk && qtyOk) {
            f(price, qty);
        } else {
            fail(priceOk ? levelWhyQty : levelWhyPrice);
            ++res.skipped;
        }
    }
}
