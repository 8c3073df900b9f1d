// The JSON value of the whole program: REST replies, stream frames and request
// bodies. A parsed number keeps its source text; book mode keeps the level
// arrays of a book side as raw text for the level scanner `J::levels`.
// A value carries no lock: one thread at a time uses it. The shared null that
// missing lookups return is read-only and safe to read from any thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// A field of a frame read straight from its text (JFields) as a plain
// decimal integer: an optional "-" and at most 18 digits, quoted or not.
// False for any other text, which the frame's tree reader then reads its own
// way.
bool plainInt(std::string_view s, std::int64_t& out);
bool plainIntRead(std::string_view s, std::int64_t& out);   // plainInt's full path

// A field's key or value text (JFields) against a literal: a length test and
// a compare of a length known when compiled, which costs no library call.
template <std::size_t N>
constexpr bool textIs(std::string_view s, const char (&lit)[N]) {
    if (s.size() != N - 1) return false;
    if (!std::is_constant_evaluated()) return __builtin_memcmp(s.data(), lit, N - 1) == 0;
    for (std::size_t i = 0; i + 1 < N; ++i)
        if (s[i] != lit[i]) return false;
    return true;
}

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
    // Bytes read through the side's closing bracket; 0 when the scan did not
    // get there (cut, or an element that is not a level).
    std::size_t used = 0;
};
inline constexpr char levelWhyPrice[] = "цена уровня книги не число";
inline constexpr char levelWhyQty[] = "количество уровня книги не число";
inline constexpr char levelWhyCut[] = "сторона книги оборвана";
inline constexpr char levelWhyShape[] = "в стороне книги не уровень";

inline constexpr char levelWhyKey[] = "в уровне книги нет цены или количества";

// The level scanner over the text of one raw book side, "[[p,q,...],...]"
// (J::levels of a parseBook side, or a side read straight from a frame):
// f(price, qty) for each level in order. An f that takes a third argument
// gets the text of each level's third element as well (unquoted; empty when
// the level has none), for the exchanges that number every level.
template <class F>
LevelScan scanLevels(const char* p, std::size_t n, F&& f);
// Names of the price and quantity members of a side whose levels are objects,
// "[{"p":"1.5","s":2},...]"; other members are skipped.
struct LevelKeys {
    std::string_view price;
    std::string_view qty;
};
// The same scanner over a side of object levels: a level without either
// member is skipped and counted (levelWhyKey).
template <class F>
LevelScan scanLevels(const char* p, std::size_t n, const LevelKeys& keys, F&& f);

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
    // The value read as a number: a number, or a string that holds one
    // (readNum). Any other value is passed over as value() does and fails.
    NumRead number(double& out);
    // The value read as a plain integer (plainInt); false for any other
    // value, which is passed over all the same.
    bool integer(std::int64_t& out);
    JFields object();
    // For an array value holding one object, "[{...}]": a reader of that
    // object; resume then takes up after the array, which must end there.
    JFields soleObject();
    bool resume(const JFields& inner);
    // The value read by another reader from at() on, up to `end` (within
    // the text): the reader goes on after it.
    bool took(const char* end);
    // The value as a book side, read by scanLevels in the same pass that
    // finds its end (a long side is walked once). A value that is not an
    // array, or does not end, faults the reader; a side that ends but does
    // not read is skipped as any value and only the result says so.
    template <class F>
    LevelScan levels(F&& f);
    template <class F>
    LevelScan levels(const LevelKeys& keys, F&& f);
    // Where the reader stands: just after the object's closing brace once
    // it is closed.
    const char* at() const { return p_; }
    const char* textEnd() const { return end_; }
    // The object was read to its closing brace with nothing but blanks after
    // it, and without a fault.
    bool whole() const;
    // The object was read to its closing brace without a fault.
    bool closed() const { return ok_ && closed_; }

private:
    void open();
    bool keyAfterBlanks(std::string_view& key);   // nextKey's full path
    bool closeObject() {
        ++p_;
        closed_ = true;
        return false;
    }
    void skipWs() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n')) ++p_;
    }
    bool skipString();
    bool fault();
    bool valueRead(std::string_view& value, bool* numeric, double* num);
    bool integerRead(std::int64_t& out);   // integer's full path
    NumRead numberRead(double& out);       // number's full path
    template <class Scan>
    LevelScan sideValue(Scan&& scan);
    const char* p_;
    const char* end_;
    int depth_ = 1;
    bool ok_ = true;
    bool closed_ = false;
    bool first_ = true;
    bool atValue_ = false;   // a key was read, its value not yet
    bool sole_ = false;      // opened by soleObject: the array's end follows
};

// A frame read against the one layout its exchange writes: the members in
// the exchange's order and without blanks, each step matching literal text or
// reading one value. A step that does not match returns false, and the caller
// reads the frame by JFields instead; a layout accepts only frames that
// JFields reads to the same values, so leaving it costs time, never a result.
// Never reads outside the text.
class JLayout {
public:
    JLayout(const char* p, std::size_t n) : p_(p), end_(p + n) {}
    // The literal text s next.
    template <std::size_t N>
    bool lit(const char (&s)[N]);
    // 1 to 18 digits, as JFields::integer and plainInt read them; what ends
    // them is the next step's.
    bool integer(std::int64_t& out);
    // A string without escapes, its quotes included (as JFields::value gives it).
    bool string(std::string_view& out);
    // A plain unsigned decimal, quoted (`quoted`) or bare, read to the double
    // the level scanner and readNum give it: digits with at most one point,
    // at most 19 of them.
    bool decimal(double& out, bool quoted);
    // A book side of array levels written compactly, `[["p","q"],...]`;
    // f(price, qty), or for an f that takes a third argument
    // `[["p","q","n"],...]` with f(price, qty, n), n 1 to 18 digits. The same
    // levels scanLevels hands out, but only when every level reads.
    template <class F>
    bool levels(F&& f);
    // A side of object levels `[{"p":"1.5","s":2},...]` with these two keys
    // in this order, the price quoted and the quantity bare: f(price, qty).
    template <class F>
    bool keyedLevels(F&& f);
    // Nothing but blanks left.
    bool end() const;

private:
    const char* p_;
    const char* end_;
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

namespace jsondetail {

static_assert(std::endian::native == std::endian::little, "the word scans read bytes lowest first");

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The first quote or backslash at or after q, or `end`: sixteen or eight
// bytes to a step while as many are left (the keys and short strings of a
// frame end within one or two), then byte by byte.
[[gnu::always_inline]] inline const char* findQuoteOrEscape(const char* q, const char* end) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    constexpr std::uint64_t quotes = ones * '"', escapes = ones * '\\';
#ifdef __SSE2__
    // Sixteen bytes to a step where the processor compares them at once
    // (every x86-64 one); the word steps below take the rest.
    const __m128i quote16 = _mm_set1_epi8('"'), escape16 = _mm_set1_epi8('\\');
    while (end - q >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const int hit = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote16), _mm_cmpeq_epi8(v, escape16)));
        if (hit) return q + std::countr_zero(static_cast<unsigned>(hit));
        q += 16;
    }
#endif
    while (end - q >= 8) {
        std::uint64_t w;
        std::memcpy(&w, q, sizeof w);
        const std::uint64_t x = w ^ quotes, y = w ^ escapes;
        // a zero byte of x or y is a quote or an escape in w; the lowest
        // flagged byte is exact (a borrow only flags bytes above a zero one)
        if (const std::uint64_t hit = (((x - ones) & ~x) | ((y - ones) & ~y)) & highs)
            return q + std::countr_zero(hit) / 8;
        q += 8;
    }
    while (q < end && *q != '"' && *q != '\\') ++q;
    return q;
}

// How many of the eight bytes of w (lowest first) are digits before the
// first that is not: a byte is a digit when its high nibble is 3 and its low
// one at most 9 (the low nibble + 6 carries into the high one past 9, and
// never across bytes).
[[gnu::always_inline]] inline int digitRun(std::uint64_t w) {
    constexpr std::uint64_t lows = 0x0F0F0F0F0F0F0F0Full, highs = 0xF0F0F0F0F0F0F0F0ull;
    const std::uint64_t off = ((w & highs) ^ 0x3030303030303030ull) | (((w & lows) + 0x0606060606060606ull) & highs);
    return off ? std::countr_zero(off) / 8 : 8;
}

// The value of the first n (1..8) bytes of w, all digits.
[[gnu::always_inline]] inline std::uint64_t runValue(std::uint64_t w, int n) {
    // the digits moved to the top, the zero bytes below them read as
    // leading zeros
    w = (w & 0x0F0F0F0F0F0F0F0Full) << (8 * (8 - n));
    w = w * 2561 >> 8;                                  // pairs of digits
    w = (w & 0x00FF00FF00FF00FFull) * 6553601 >> 16;   // fours
    return static_cast<std::uint32_t>((w & 0x0000FFFF0000FFFFull) * 42949672960001ull >> 32);
}

inline constexpr std::uint64_t pow10u[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

inline bool isLevelSep(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ','; }
inline bool isLevelTokEnd(char c) {
    return c == ' ' || c == '"' || c == ',' || c == ']' || c == '\t' || c == '\r' || c == '\n';
}

inline constexpr double levelPow10[20] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                          1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};

// A plain decimal at p ("-12.5", ".5", "5."), p past it, when its digits
// fit a double exactly: readNum's own arithmetic in one pass. False (p as it
// was) for anything else; the caller checks what follows.
// The whole digits, then those after the point, each run in a loop of its
// own (no test for the point inside a run).
inline bool quickDecimal(const char*& p, const char* e, double& out) {
    const char* q = p;
    const bool neg = q < e && *q == '-';
    if (neg) ++q;
    std::uint64_t v = 0;
    const char* const whole = q;
    for (unsigned d; q < e && (d = static_cast<unsigned>(*q - '0')) < 10; ++q) v = v * 10 + d;
    int digits = static_cast<int>(q - whole);
    int decimals = 0;
    if (q < e && *q == '.') {
        const char* const fraction = ++q;
        for (unsigned d; q < e && (d = static_cast<unsigned>(*q - '0')) < 10; ++q) v = v * 10 + d;
        decimals = static_cast<int>(q - fraction);
        digits += decimals;
    }
    if (digits == 0 || digits > 19 || v > (std::uint64_t{1} << 53)) return false;
    const double d = static_cast<double>(v) / levelPow10[decimals];
    out = neg ? -d : d;
    p = q;
    return true;
}

// The token at p (up to a blank, quote, comma or bracket) read as a number,
// p past it; a token quickDecimal does not take goes to readNum whole.
inline bool levelToken(const char*& p, const char* e, double& out) {
    const char* const s = p;
    const char* q = p;
    if (quickDecimal(q, e, out) && q < e && isLevelTokEnd(*q)) {
        p = q;
        return true;
    }
    while (p < e && !isLevelTokEnd(*p)) ++p;
    return readNum(s, static_cast<std::size_t>(p - s), out).ok;
}

// Past the rest of a level or object whose opening bracket is behind p:
// strings, and brackets of both kinds, as the raw side reader counts them.
inline const char* skipNested(const char* p, const char* e) {
    int depth = 1;
    while (p < e && depth > 0) {
        const char c = *p++;
        if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == '"') {
            while (p < e) {
                const char d = *p++;
                if (d == '\\') {
                    if (p < e) ++p;
                } else if (d == '"') {
                    break;
                }
            }
        }
    }
    return p;
}

// One scanner for both forms: `keys` null for array levels.
template <class F>
LevelScan scanSide(const char* p, std::size_t n, const LevelKeys* keys, F&& f) {
    LevelScan res;
    auto fail = [&res](const char* why) {
        if (res.ok) res.why = why;
        res.ok = false;
    };
    const char* const b = p;
    const char* const e = p + n;
    auto skipSep = [&] {
        while (p < e && isLevelSep(*p)) ++p;
    };
    const bool opened = p < e && *p == '[';
    if (opened) ++p;
    for (;;) {
        skipSep();
        if (p >= e) {
            fail(levelWhyCut);
            return res;
        }
        const char open = keys ? '{' : '[';
        if (*p != open) {
            if (*p != ']') {
                fail(levelWhyShape);
            } else if (opened) {
                res.used = static_cast<std::size_t>(p + 1 - b);
            }
            return res;
        }
        const char* const level = p++;
        double price = 0, qty = 0;
        bool priceOk = false, qtyOk = false;
        std::string_view third;
        if (keys) {
            JFields o(level, static_cast<std::size_t>(e - level));
            std::string_view k, v;
            bool seenP = false, seenQ = false;
            while (o.nextKey(k)) {
                const auto same = [&k](std::string_view name) {
                    return k.size() == name.size() && (k.size() != 1 ? k == name : k[0] == name[0]);
                };
                if (!seenP && same(keys->price)) {
                    seenP = true;
                    priceOk = o.number(price).ok;
                } else if (!seenQ && same(keys->qty)) {
                    seenQ = true;
                    qtyOk = o.number(qty).ok;
                } else if (!o.value(v)) {
                    break;
                }
            }
            if (!o.closed()) {
                // a broken level: its brackets tell where it ends
                p = skipNested(p, e);
                fail(p >= e ? levelWhyCut : levelWhyShape);
                ++res.skipped;
                if (p >= e) return res;
                continue;
            }
            p = o.at();
            if (!seenP || !seenQ) {
                fail(levelWhyKey);
                ++res.skipped;
                continue;
            }
        } else {
            skipSep();
            bool quoted = p < e && *p == '"';
            if (quoted) ++p;
            priceOk = levelToken(p, e, price);
            if (p >= e) {  // cut inside the price: no pair
                fail(levelWhyCut);
                ++res.skipped;
                return res;
            }
            if (quoted && *p == '"') ++p;
            skipSep();
            quoted = p < e && *p == '"';
            if (quoted) ++p;
            qtyOk = levelToken(p, e, qty);
            if (quoted && p < e && *p == '"') ++p;
            if constexpr (std::is_invocable_v<F&, double, double, std::string_view>) {
                skipSep();
                if (p < e && *p != ']' && *p != '[' && *p != '{') {
                    quoted = *p == '"';
                    if (quoted) ++p;
                    const char* const s = p;
                    // most such elements are long runs of digits (sequence numbers)
                    for (int n = 8; n == 8 && e - p >= 8; p += n) {
                        std::uint64_t w;
                        std::memcpy(&w, p, sizeof w);
                        n = digitRun(w);
                    }
                    while (p < e && !isLevelTokEnd(*p)) ++p;
                    third = std::string_view(s, static_cast<std::size_t>(p - s));
                    if (quoted && p < e && *p == '"') ++p;
                }
            }
            // rest of the level: order counts, flags, nested arrays
            p = skipNested(p, e);
        }
        if (priceOk && qtyOk) {
            if constexpr (std::is_invocable_v<F&, double, double, std::string_view>) {
                f(price, qty, third);
            } else {
                f(price, qty);
            }
        } else {
            fail(priceOk ? levelWhyQty : levelWhyPrice);
            ++res.skipped;
        }
    }
}

}  // namespace jsondetail

template <class F>
LevelScan scanLevels(const char* p, std::size_t n, F&& f) {
    return jsondetail::scanSide(p, n, nullptr, f);
}

template <class F>
LevelScan scanLevels(const char* p, std::size_t n, const LevelKeys& keys, F&& f) {
    return jsondetail::scanSide(p, n, &keys, f);
}

template <class Scan>
LevelScan JFields::sideValue(Scan&& scan) {
    if (!ok_ || !atValue_ || *p_ != '[') {
        fault();
        return {false, levelWhyShape};
    }
    const LevelScan r = scan(p_, static_cast<std::size_t>(end_ - p_));
    if (r.used > 0) {
        p_ += r.used;
        atValue_ = false;
        return r;
    }
    // Not a side that reads to its end: skipped as any value, which faults
    // the reader when it does not end either.
    std::string_view skipped;
    value(skipped);
    return r;
}

template <class F>
LevelScan JFields::levels(F&& f) {
    return sideValue([&f](const char* p, std::size_t n) { return scanLevels(p, n, f); });
}

template <class F>
LevelScan JFields::levels(const LevelKeys& keys, F&& f) {
    return sideValue([&f, &keys](const char* p, std::size_t n) { return scanLevels(p, n, keys, f); });
}

[[gnu::always_inline]] inline bool JFields::nextKey(std::string_view& key) {
    if (!ok_ || closed_ || atValue_) return false;
    // The common shape first: `,"key":` (or `"key":` at the start) without
    // blanks, the key ended by its quote; any other text takes the full path.
    if (p_ < end_ && *p_ == '}') return closeObject();
    const char* q = p_ + (first_ ? 0 : 1);
    if (end_ - q >= 2 && (first_ || *p_ == ',') && *q == '"') {
        const char* const k = q + 1;
        const char* const close = jsondetail::findQuoteOrEscape(k, end_);
        if (end_ - close >= 3 && *close == '"' && close[1] == ':' && !jsondetail::isBlank(close[2])) {
            key = std::string_view(k, static_cast<std::size_t>(close - k));
            p_ = close + 2;
            first_ = false;
            atValue_ = true;
            return true;
        }
    }
    return keyAfterBlanks(key);
}

[[gnu::always_inline]] inline bool JFields::value(std::string_view& value) {
    if (ok_ && atValue_) {
        const char* const v = p_;
        const char* q = nullptr;   // the value's end when it took a short path
        if (*v == '"') {
            // a string without escapes: its closing quote is the first stop
            const char* const close = jsondetail::findQuoteOrEscape(v + 1, end_);
            if (close < end_ && *close == '"') q = close + 1;
        } else if (*v == '-' || (*v >= '0' && *v <= '9')) {
            // a run of at most 18 digits ended as a member ends: a number
            // that reads, whatever it holds
            const char* d = v + (*v == '-' ? 1 : 0);
            int count = 0;
            bool more = true;
            while (more && end_ - d >= 8 && count <= 18) {
                std::uint64_t w;
                std::memcpy(&w, d, sizeof w);
                const int n = jsondetail::digitRun(w);
                count += n;
                d += n;
                more = n == 8;
            }
            if (more)
                for (; d < end_ && count <= 18 && *d >= '0' && *d <= '9'; ++d) ++count;
            if (count > 0 && count <= 18 && d < end_ && (*d == ',' || *d == '}' || jsondetail::isBlank(*d))) q = d;
        }
        if (q) {
            value = std::string_view(v, static_cast<std::size_t>(q - v));
            p_ = q;
            atValue_ = false;
            return true;
        }
    }
    return valueRead(value, nullptr, nullptr);
}

[[gnu::always_inline]] inline bool JFields::integer(std::int64_t& out) {
    // a bare run of digits ended by what ends a member, the common case
    if (ok_ && atValue_) {
        const char* q = p_;
        const bool neg = *q == '-';
        if (neg) ++q;
        // Up to eight digits to a step while a whole word is left; a run
        // past the 18 allowed (whose value may wrap) fails below.
        std::uint64_t v = 0;
        int count = 0;
        bool more = true;   // the run may go on past q
        while (more && end_ - q >= 8 && count <= 18) {
            std::uint64_t w;
            std::memcpy(&w, q, sizeof w);
            const int n = jsondetail::digitRun(w);
            if (n > 0) v = v * jsondetail::pow10u[n] + jsondetail::runValue(w, n);
            count += n;
            q += n;
            more = n == 8;
        }
        if (more)
            for (; q < end_ && count <= 18 && *q >= '0' && *q <= '9'; ++q, ++count) v = v * 10 + (*q - '0');
        if (count > 0 && count <= 18 && q < end_ && (*q == ',' || *q == '}' || jsondetail::isBlank(*q))) {
            p_ = q;
            atValue_ = false;
            const auto value = static_cast<std::int64_t>(v);
            out = neg ? -value : value;
            return true;
        }
    }
    return integerRead(out);
}

inline void JFields::open() {
    skipWs();
    if (p_ < end_ && *p_ == '{') {
        ++p_;
    } else {
        ok_ = false;
    }
}

inline bool JFields::fault() {
    ok_ = false;
    return false;
}

inline JFields JFields::object() {
    JFields inner(p_, static_cast<std::size_t>(end_ - p_));
    if (!ok_ || !atValue_) inner.ok_ = false;
    inner.depth_ = depth_ + 1;
    if (inner.depth_ > maxJsonDepth) inner.ok_ = false;
    return inner;
}

inline bool JFields::resume(const JFields& inner) {
    if (!ok_ || !atValue_ || !inner.ok_ || !inner.closed_ || inner.end_ != end_ || inner.p_ < p_) return fault();
    atValue_ = false;
    p_ = inner.p_;
    if (inner.sole_) {
        skipWs();
        if (p_ >= end_ || *p_ != ']') return fault();
        ++p_;
    }
    return true;
}

[[gnu::always_inline]] inline NumRead JFields::number(double& out) {
    // a plain decimal, quoted or bare, ended as a value ends: the common case
    if (ok_ && atValue_) {
        const bool quoted = *p_ == '"';
        const char* q = p_ + (quoted ? 1 : 0);
        double d = 0;
        if (jsondetail::quickDecimal(q, end_, d) && q < end_) {
            const char c = *q;
            const bool ends = quoted ? c == '"' : (c == ',' || c == '}' || c == ']' || jsondetail::isBlank(c));
            if (ends) {
                p_ = quoted ? q + 1 : q;
                atValue_ = false;
                out = d;
                return {true, ""};
            }
        }
    }
    return numberRead(out);
}

namespace jsondetail {

// 1 to 18 digits at q, q past them; false (q as it was) for none or more.
[[gnu::always_inline]] inline bool digitsAt(const char*& q, const char* end, std::int64_t& out) {
    const char* d = q;
    std::uint64_t v = 0;
    int count = 0;
    bool more = true;
    while (more && end - d >= 8 && count <= 18) {
        std::uint64_t w;
        std::memcpy(&w, d, sizeof w);
        const int n = digitRun(w);
        if (n > 0) v = v * pow10u[n] + runValue(w, n);
        count += n;
        d += n;
        more = n == 8;
    }
    if (more)
        for (; d < end && count <= 18 && *d >= '0' && *d <= '9'; ++d, ++count) v = v * 10 + (*d - '0');
    if (count == 0 || count > 18) return false;
    out = static_cast<std::int64_t>(v);
    q = d;
    return true;
}

// quickDecimal's digits a word at a time (at most 7 on each side of the
// point, eight bytes to read at each), the same integer over the same power
// of ten; quickDecimal itself for any other unsigned text. False (p as it
// was) for a sign or what quickDecimal refuses.
[[gnu::always_inline]] inline bool shortDecimal(const char*& p, const char* e, double& out) {
    if (p >= e || *p == '-') return false;
    if (e - p < 8) return quickDecimal(p, e, out);
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    const int whole = digitRun(w);
    if (whole == 8) return quickDecimal(p, e, out);
    std::uint64_t v = whole > 0 ? runValue(w, whole) : 0;
    const char* q = p + whole;
    int decimals = 0;
    if (*q == '.') {
        ++q;
        if (e - q < 8) return quickDecimal(p, e, out);
        std::memcpy(&w, q, sizeof w);
        decimals = digitRun(w);
        if (decimals == 8) return quickDecimal(p, e, out);
        if (decimals > 0) v = v * pow10u[decimals] + runValue(w, decimals);
        q += decimals;
    }
    if (whole + decimals == 0) return false;
    out = static_cast<double>(v) / levelPow10[decimals];
    p = q;
    return true;
}

}  // namespace jsondetail

template <std::size_t N>
[[gnu::always_inline]] inline bool JLayout::lit(const char (&s)[N]) {
    constexpr std::size_t n = N - 1;
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, s, n) != 0) return false;
    p_ += n;
    return true;
}

[[gnu::always_inline]] inline bool JLayout::integer(std::int64_t& out) { return jsondetail::digitsAt(p_, end_, out); }

[[gnu::always_inline]] inline bool JLayout::string(std::string_view& out) {
    if (p_ >= end_ || *p_ != '"') return false;
    const char* const close = jsondetail::findQuoteOrEscape(p_ + 1, end_);
    if (close >= end_ || *close != '"') return false;
    out = std::string_view(p_, static_cast<std::size_t>(close + 1 - p_));
    p_ = close + 1;
    return true;
}

[[gnu::always_inline]] inline bool JLayout::decimal(double& out, bool quoted) {
    const char* q = p_ + (quoted ? 1 : 0);
    if (quoted && (p_ >= end_ || *p_ != '"')) return false;
    if (!jsondetail::shortDecimal(q, end_, out)) return false;
    if (quoted) {
        if (q >= end_ || *q != '"') return false;
        ++q;
    }
    p_ = q;
    return true;
}

template <class F>
bool JLayout::levels(F&& f) {
    if (!lit("[")) return false;
    if (lit("]")) return true;
    for (;;) {
        double price = 0, qty = 0;
        if (!lit("[") || !decimal(price, true) || !lit(",") || !decimal(qty, true)) return false;
        if constexpr (std::is_invocable_v<F&, double, double, std::int64_t>) {
            std::int64_t n = 0;
            if (!lit(",\"") || !integer(n) || !lit("\"]")) return false;
            f(price, qty, n);
        } else {
            if (!lit("]")) return false;
            f(price, qty);
        }
        if (lit("]")) return true;
        if (!lit(",")) return false;
    }
}

template <class F>
bool JLayout::keyedLevels(F&& f) {
    if (!lit("[")) return false;
    if (lit("]")) return true;
    for (;;) {
        double price = 0, qty = 0;
        if (!lit("{\"p\":") || !decimal(price, true) || !lit(",\"s\":") || !decimal(qty, false) || !lit("}"))
            return false;
        f(price, qty);
        if (lit("]")) return true;
        if (!lit(",")) return false;
    }
}

inline bool JLayout::end() const {
    const char* p = p_;
    while (p < end_ && jsondetail::isBlank(*p)) ++p;
    return p == end_;
}

// Inline for the short unquoted digits of per-level sequences.
inline bool plainInt(std::string_view s, std::int64_t& out) {
    if (!s.empty() && s.size() <= 18) {
        std::int64_t v = 0;
        std::size_t i = 0;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + (s[i] - '0');
        if (i == s.size()) {
            out = v;
            return true;
        }
    }
    return plainIntRead(s, out);
}

// ---- the tree-less reader ---------------------------------------------------
//
// One reader of a text's values without a tree: the text is checked once
// (jsondetail::checkValue, J::parse's checks step for step without building
// anything), and its values are then found in place by the two walks below
// (eachMember, eachElement). JView navigates such a text by key and index;
// JObject is the same walk over one object's members, each put in a hashed
// table as it is checked, for objects of which many keys are read.

namespace jsondetail {

// Frames are mostly written without blanks: one test passes a byte that is
// none.
[[gnu::always_inline]] inline void skipBlanks(const char*& p, const char* end) {
    while (p < end && static_cast<unsigned char>(*p) <= ' ' && isBlank(*p)) ++p;
}

// The next quote at or after q, or `end`, in a text holding no backslash.
[[gnu::always_inline]] inline const char* findQuote(const char* q, const char* end) {
#if defined(__SSE2__)
    const __m128i quotes = _mm_set1_epi8('"');
    while (end - q >= 16) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        if (const int hit = _mm_movemask_epi8(_mm_cmpeq_epi8(w, quotes))) return q + std::countr_zero(unsigned(hit));
        q += 16;
    }
#endif
    return findQuoteOrEscape(q, end);
}

// A string of a text holding no backslash: it ends at its next quote.
[[gnu::always_inline]] inline bool skipPlainString(const char*& p, const char* end) {
    if (p >= end || *p != '"') return false;
    const char* q = findQuote(p + 1, end);
    if (q >= end) return false;
    p = q + 1;
    return true;
}

inline bool isNumByte(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// What the checker takes beyond J::parse's own checks. J::parse's rules are
// {maxJsonDepth, false}: the checked text is what J::parse reads. JObject
// also leaves numbers beyond the double range and nesting deeper than a
// message has to J::parse (which then gives what it gives).
struct CheckRules {
    int maxDepth;
    bool finiteOnly;
};
inline constexpr CheckRules treeRules{maxJsonDepth, false};
inline constexpr CheckRules objectRules{64, true};

// Past the digits at q, eight to a step while as many bytes are left.
[[gnu::always_inline]] inline const char* skipDigits(const char* q, const char* end) {
    while (end - q >= 8) {
        std::uint64_t w;
        std::memcpy(&w, q, sizeof w);
        const int run = digitRun(w);
        q += run;
        if (run < 8) return q;
    }
    while (q < end && *q >= '0' && *q <= '9') ++q;
    return q;
}

// A scalar's checks as JReader::value makes them: a literal, or a run of
// number bytes that reads (or is beyond the double range, unless the rules
// refuse that). p past it.
bool skipScalarRead(const char*& p, const char* end, const CheckRules& rules);   // the numbers' full path
[[gnu::always_inline]] inline bool skipScalar(const char*& p, const char* end, const CheckRules& rules) {
    const char c = *p;
    if (c == '-' || (c >= '0' && c <= '9')) {
        // Digits after an optional minus, with a point and more digits or
        // not, as ids, times, prices and sizes come: always read, and never
        // beyond the range with no more digits than these.
        const char* q = p + (c == '-' ? 1 : 0);
        const char* const digits = q;
        q = skipDigits(q, end);
        if (q > digits && q < end && *q == '.') q = skipDigits(q + 1, end);
        if (q > digits && q - digits <= 300 && (q == end || !isNumByte(*q))) {
            p = q;
            return true;
        }
    }
    return skipScalarRead(p, end, rules);
}

// One value at p (after blanks) of a text holding no backslash, checked as
// JReader::value checks it: true exactly where it reads, p past the value.
// `depth` counts the containers open around p (0 at a text's top); a
// container is refused where `depth` has reached rules.maxDepth.
bool checkValue(const char*& p, const char* end, int depth, const CheckRules& rules);

// Past the bracket that closes the container at p, in a checked text.
const char* endOfContainer(const char* p, const char* end);

// The bytes of a checked number: digits, signs, the point and the exponent's e.
inline constexpr struct NumBytes {
    bool of[256] = {};
    constexpr NumBytes() {
        for (const char c : std::string_view("0123456789+-.eE")) of[static_cast<unsigned char>(c)] = true;
    }
} numBytes;

// Where a value of a checked text ends: a string at its next quote, a
// container at its bracket, true, false and null after their letters, a
// number after its bytes.
inline const char* endOfChecked(const char* p, const char* end) {
    switch (*p) {
    case '"': return findQuote(p + 1, end) + 1;
    case '{':
    case '[': return endOfContainer(p, end);
    case 't':
    case 'n': return p + 4;
    case 'f': return p + 5;
    default: break;
    }
    p = skipDigits(p + (*p == '-' ? 1 : 0), end);
    while (p < end && numBytes.of[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

// Two keys alike, compared in place (a key is a few bytes long).
[[gnu::always_inline]] inline bool sameText(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* x = a.data();
    const char* y = b.data();
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (std::memcmp(x + i, y + i, 8) != 0) return false;
        return std::memcmp(x + n - 8, y + n - 8, 8) == 0;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return false;
    return true;
}

// The members of the object at p (its brace) in a text holding no
// backslash, in order: f(key, value's first byte) gives the value's end, or
// null to end the walk. True when the object was walked to its closing
// brace, p then past it.
template <class F>
[[gnu::always_inline]] inline bool eachMember(const char*& p, const char* end, F&& f) {
    ++p;
    skipBlanks(p, end);
    if (p < end && *p == '}') {
        ++p;
        return true;
    }
    for (;;) {
        skipBlanks(p, end);
        const char* const k = p + 1;
        if (!skipPlainString(p, end)) return false;
        const std::string_view key(k, static_cast<std::size_t>(p - 1 - k));
        skipBlanks(p, end);
        if (p >= end || *p != ':') return false;
        ++p;
        skipBlanks(p, end);
        if (p >= end) return false;
        p = f(key, p);
        if (!p) return false;
        skipBlanks(p, end);
        if (p >= end) return false;
        if (*p == '}') {
            ++p;
            return true;
        }
        if (*p != ',') return false;
        ++p;
    }
}

// The elements of the array at p (its bracket), as eachMember: f(element's
// first byte) gives its end, or null to end the walk.
template <class F>
[[gnu::always_inline]] inline bool eachElement(const char*& p, const char* end, F&& f) {
    ++p;
    skipBlanks(p, end);
    if (p < end && *p == ']') {
        ++p;
        return true;
    }
    for (;;) {
        skipBlanks(p, end);
        if (p >= end) return false;
        p = f(p);
        if (!p) return false;
        skipBlanks(p, end);
        if (p >= end) return false;
        if (*p == ']') {
            ++p;
            return true;
        }
        if (*p != ',') return false;
        ++p;
    }
}

// The closing quote of a string of a checked text whose opening quote lies
// before q: as findQuote, and the last bytes before `end` in one step when
// sixteen bytes back from `end` still lie in the text (from `start` on).
[[gnu::always_inline]] inline const char* findQuoteIn(const char* q, const char* end, const char* start) {
#if defined(__SSE2__)
    const __m128i quotes = _mm_set1_epi8('"');
    while (end - q >= 16) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        if (const int hit = _mm_movemask_epi8(_mm_cmpeq_epi8(w, quotes))) return q + std::countr_zero(unsigned(hit));
        q += 16;
    }
    if (q < end && end - start >= 16) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
        const unsigned hit = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, quotes))) >> (q - (end - 16));
        return hit ? q + std::countr_zero(hit) : end;
    }
#endif
    return findQuoteOrEscape(q, end);
}

// The members of the object at p (its brace) of a checked text that holds
// it whole before `end` (from `start` on): f(key, value's first byte)
// gives the value's end to go on, or null to stop. No step is checked again.
template <class F>
[[gnu::always_inline]] inline void eachCheckedMember(const char* p, const char* end, const char* start, F&& f) {
    ++p;
    for (;;) {
        while (static_cast<unsigned char>(*p) <= ' ' && isBlank(*p)) ++p;
        if (*p != '"') return;   // the closing brace
        const char* const k = p + 1;
        p = findQuoteIn(k, end, start);
        const std::string_view key(k, static_cast<std::size_t>(p - k));
        ++p;
        while (*p != ':') ++p;
        ++p;
        while (static_cast<unsigned char>(*p) <= ' ' && isBlank(*p)) ++p;
        p = f(key, p);
        if (!p) return;
        while (static_cast<unsigned char>(*p) <= ' ' && isBlank(*p)) ++p;
        if (*p != ',') return;
        ++p;
    }
}

// The elements of the array at p (its bracket) of such a text, as
// eachCheckedMember: f(element's first byte) gives its end, or null.
template <class F>
[[gnu::always_inline]] inline void eachCheckedElement(const char* p, F&& f) {
    ++p;
    while (static_cast<unsigned char>(*p) <= ' ' && isBlank(*p)) ++p;
    if (*p == ']') return;
    for (;;) {
        p = f(p);
        if (!p) return;
        while (static_cast<unsigned char>(*p) <= ' ' && isBlank(*p)) ++p;
        if (*p != ',') return;
        ++p;
        while (static_cast<unsigned char>(*p) <= ' ' && isBlank(*p)) ++p;
    }
}

}  // namespace jsondetail

class JObject;

// A value read in place: the text is checked once as J::parse checks it, its
// values are then found by key and index without a tree, and only a value the
// caller keeps is made into a J (J::parse of that value's own text, which is
// the subtree J::parse of the whole text holds there). For replies and
// messages of which a few fields are read. A text holding a backslash has
// keys or strings to decode: it is parsed into a tree, and the view reads
// that instead, so what every read gives is what the same steps on
// J::parse(text) give. The text must outlive the view and the views taken
// from it. A JObject's members are views of the same kind.
class JView {
public:
    explicit JView(std::string_view text);
    // J::get(key) and J::at(i): a null view where those give null.
    JView get(std::string_view key) const;
    JView at(std::size_t i) const;
    // J::has(key).
    bool has(std::string_view key) const;
    std::int32_t kind() const;
    bool isNull() const { return kind() == J::nullKind; }
    // The value as J::parse(text) and the steps taken hold it.
    J tree() const;
    // J::str() of the value (a number's source text, a string, "true" or
    // "false"; empty for other kinds).
    std::string str() const;
    // The same written into out (its room kept: an id read on every order
    // takes no allocation).
    void strTo(std::string& out) const;

    // There is a value here (a null one counted): false for a key or index
    // the steps did not find.
    bool present() const { return node_ ? node_ != &J::null() : p_ != nullptr; }
    // The value's text as it stands in the frame (a string with its quotes);
    // empty for an absent value and for one read from a parsed tree.
    std::string_view raw() const {
        return node_ || !p_ ? std::string_view() : std::string_view(p_, static_cast<std::size_t>(valueEnd() - p_));
    }
    // A string's text (inside its quotes), a number's text; empty for other
    // values.
    std::string_view text() const;
    // A string equal to s.
    bool is(std::string_view s) const {
        if (node_) return node_->kind == J::strKind && node_->text == s;
        const std::size_t n = static_cast<std::size_t>(end_ - p_);
        if (!p_ || n != s.size() + 2 || *p_ != '"') return false;
        for (std::size_t i = 0; i < s.size(); ++i)
            if (p_[i + 1] != s[i]) return false;
        return true;
    }
    // As J::readDouble.
    NumRead readDouble(double& out) const;
    // f(element) for each element of an array; nothing for other kinds.
    template <class F>
    void elements(F&& f) const;

private:
    friend class JObject;
    JView() = default;
    // A value of a checked text (the caller checked it).
    JView(const char* p, const char* end) : p_(p), end_(end) {}
    // A value found in a checked text, from p on to at most `end`: a
    // container's end is found only when its text is asked for (a read of
    // its members stops at its bracket).
    static JView found(const char* p, const char* end) {
        JView v;
        v.p_ = p;
        if (*p == '{' || *p == '[') {
            v.end_ = end;
            v.bound_ = true;
        } else {
            v.end_ = jsondetail::endOfChecked(p, end);
        }
        return v;
    }
    const char* valueEnd() const { return bound_ ? jsondetail::endOfContainer(p_, end_) : end_; }
    // A checked value's text, [p_, end_) (a container's, when bound_, ends
    // at or before end_); or a node of the parsed tree.
    const char* p_ = nullptr;
    const char* end_ = nullptr;
    bool bound_ = false;
    const J* node_ = nullptr;
    std::shared_ptr<const J> root_;
};

// A value of an object that JObject read.
using JText = JView;

// The members of one object read with JView's checker and member walk, each
// put in a hashed table as it is checked, so that a key is found at once: for
// the private messages, whose items have dozens of members and need a dozen
// (J::get finds the first member of a key, and so does get). read() accepts
// only a text that J::parse reads to the same values: one object and nothing
// but blanks after it, no escape anywhere, no number beyond the double range,
// no deeper nesting than a message has; any other text gives false, and the
// caller reads it with J::parse instead, so leaving this reader costs time,
// never a result. Nested values are checked as J::parse checks them, but for
// the value of `key` (its first member), which f reads in place (f(text from
// the value on) gives the bytes it took, 0 when it does not read), so a long
// array of items is walked once. The texts point into the frame, which must
// outlive the object.
class JObject {
public:
    static constexpr std::size_t maxMembers = 120;

    bool read(std::string_view text) {
        return read(text, {}, [](std::string_view) { return std::size_t{0}; });
    }
    template <class F>
    bool read(std::string_view text, std::string_view key, F&& f);
    // The object at the start of a text that read() has checked for escapes
    // (an item read in place): the bytes it takes, 0 when it does not read.
    std::size_t readFront(std::string_view text) {
        return readFront(text, {}, [](std::string_view) { return std::size_t{0}; });
    }
    template <class F>
    std::size_t readFront(std::string_view text, std::string_view key, F&& f);

    JView get(std::string_view key) const;
    bool has(std::string_view key) const { return get(key).present(); }
    std::size_t size() const { return count_; }

private:
    static std::size_t slotOf(std::string_view key) {
        const std::size_t n = key.size();
        return n == 0 ? 0
                      : (n * 131 + static_cast<unsigned char>(key[0]) * 31 + static_cast<unsigned char>(key[n - 1]) +
                         static_cast<unsigned char>(key[n / 2]) * 7) &
                            (slotCount - 1);
    }
    static bool sameKey(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    bool add(std::string_view k, std::string_view v);
    template <class F>
    bool members(const char*& p, const char* end, std::string_view key, F&& readKey);
    static constexpr std::size_t slotCount = 256;
    // Plain pointers and lengths, left unset until read: an object made for
    // one small nested value writes none of its room.
    struct Member {
        const char* key;
        const char* value;
        std::uint32_t keyBytes;
        std::uint32_t valueBytes;
        std::string_view keyText() const { return {key, keyBytes}; }
    };
    Member members_[maxMembers];
    std::size_t count_ = 0;
    std::uint8_t slots_[slotCount];   // member index + 1; 0: free (set by read)
};

// One value's text that J::parse reads to the same value and JObject may
// take: as JObject::read checks a nested value.
bool jsonChecked(std::string_view value);
// The same of the value at the start of a text: the bytes it takes, 0 when
// it does not read.
std::size_t jsonCheckedFront(std::string_view text);

// The array at the start of a text that JObject::read checked for escapes,
// each element read in place by f(text from the element on), which gives
// the bytes it took (0: it does not read): the bytes the array takes, 0 when
// it is not "[...]" with elements parted by commas or f failed.
template <class F>
std::size_t jsonArrayFront(std::string_view text, F&& f) {
    const char* p = text.data();
    const char* const e = p + text.size();
    if (p >= e || *p != '[') return 0;
    const bool whole = jsondetail::eachElement(p, e, [&f, e](const char* at) -> const char* {
        const std::size_t used = f(std::string_view(at, static_cast<std::size_t>(e - at)));
        return used == 0 || used > static_cast<std::size_t>(e - at) ? nullptr : at + used;
    });
    return whole ? static_cast<std::size_t>(p - text.data()) : 0;
}

inline std::int32_t JView::kind() const {
    if (node_) return node_->kind;
    if (!p_) return J::nullKind;
    switch (*p_) {
    case '{': return J::objKind;
    case '[': return J::arrKind;
    case '"': return J::strKind;
    case 't':
    case 'f': return J::boolKind;
    case 'n': return J::nullKind;
    default: return J::numKind;
    }
}

inline std::string_view JView::text() const {
    switch (kind()) {
    case J::strKind:
        if (node_) return node_->text;
        return std::string_view(p_ + 1, static_cast<std::size_t>(end_ - p_ - 2));
    case J::numKind:
        if (node_) return node_->text;
        return raw();
    default: return {};
    }
}

template <class F>
void JView::elements(F&& f) const {
    if (node_) {
        if (node_->kind == J::arrKind)
            for (const J& it : node_->items) {
                JView v;
                v.node_ = &it;
                v.root_ = root_;
                f(static_cast<const JView&>(v));
            }
        return;
    }
    if (!p_ || *p_ != '[') return;
    jsondetail::eachCheckedElement(p_, [this, &f](const char* at) -> const char* {
        const char* const e = jsondetail::endOfChecked(at, end_);
        f(static_cast<const JView&>(JView(at, e)));
        return e;
    });
}

// Inline: a message's reader asks for a few dozen members of each element.
inline bool JObject::add(std::string_view k, std::string_view v) {
    for (std::size_t slot = slotOf(k);; slot = (slot + 1) & (slotCount - 1)) {
        const std::uint8_t at = slots_[slot];
        if (at == 0) {
            if (count_ == maxMembers) return false;
            if (k.size() > UINT32_MAX || v.size() > UINT32_MAX) return false;
            members_[count_] = {k.data(), v.data(), static_cast<std::uint32_t>(k.size()),
                                static_cast<std::uint32_t>(v.size())};
            slots_[slot] = static_cast<std::uint8_t>(++count_);
            return true;
        }
        if (sameKey(members_[at - 1].keyText(), k)) return true;   // a later member of a key J::get would not find
    }
}

inline JView JObject::get(std::string_view key) const {
    if (count_ == 0) return {};   // never read, or read to nothing
    for (std::size_t slot = slotOf(key);; slot = (slot + 1) & (slotCount - 1)) {
        const std::uint8_t at = slots_[slot];
        if (at == 0) return {};
        const Member& e = members_[at - 1];
        if (sameKey(e.keyText(), key)) return JView(e.value, e.value + e.valueBytes);
    }
}

template <class F>
bool JObject::members(const char*& p, const char* end, std::string_view key, F&& readKey) {
    count_ = 0;
    std::memset(slots_, 0, sizeof slots_);
    jsondetail::skipBlanks(p, end);
    if (p >= end || *p != '{') return false;
    bool keyRead = key.empty();
    return jsondetail::eachMember(p, end, [&](std::string_view k, const char* v) -> const char* {
        const char* e = v;
        if (!keyRead && sameKey(k, key)) {
            keyRead = true;
            const std::size_t used = readKey(std::string_view(v, static_cast<std::size_t>(end - v)));
            if (used == 0 || used > static_cast<std::size_t>(end - v)) return nullptr;
            e = v + used;
        } else if (*v == '"') {
            if (!jsondetail::skipPlainString(e, end)) return nullptr;
        } else if (*v == '{' || *v == '[') {
            if (!jsondetail::checkValue(e, end, 1, jsondetail::objectRules)) return nullptr;
        } else if (!jsondetail::skipScalar(e, end, jsondetail::objectRules)) {
            return nullptr;
        }
        return add(k, std::string_view(v, static_cast<std::size_t>(e - v))) ? e : nullptr;
    });
}

template <class F>
bool JObject::read(std::string_view text, std::string_view key, F&& f) {
    if (text.empty() || std::memchr(text.data(), '\\', text.size())) {
        count_ = 0;
        std::memset(slots_, 0, sizeof slots_);
        return false;
    }
    const char* p = text.data();
    const char* const end = p + text.size();
    if (!members(p, end, key, f)) return false;
    jsondetail::skipBlanks(p, end);
    return p == end;
}

template <class F>
std::size_t JObject::readFront(std::string_view text, std::string_view key, F&& f) {
    const char* p = text.data();
    if (!members(p, p + text.size(), key, f)) return 0;
    return static_cast<std::size_t>(p - text.data());
}
