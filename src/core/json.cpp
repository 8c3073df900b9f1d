/*
 * Reads and writes JSON in three ways: a tree of J values built by JReader, a forward walk over
 * one object's members by JFields, and JView, which checks a text once and then finds values
 * inside it. All three turn number text into doubles through readNum, so they agree on what a
 * number is. J::parse answers malformed text with a null J, while JFields goes into a fault state
 * that its later reads test. JView works on the caller's bytes and falls back to a J tree when the
 * text holds a backslash.
 */
#include "core/json.h"

#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Exact doubles: every power up to 1e22 is representable, so an integer of at
// most 2^53 divided by one of them rounds once, to the nearest double.
constexpr double pow10Table[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A number text split into its parts; see readNum for what passes.
struct NumParts {
    bool neg = false;
    const char* intB = nullptr;   // digits before the point
    const char* intE = nullptr;
    const char* fracB = nullptr;  // digits after it
    const char* fracE = nullptr;
    bool hasExp = false;
    long long exp = 0;            // clamped far beyond any text's digit count
};

// The exponent stops growing once it reaches this value, so it stays below 10^13 and cannot
// overflow a long long however many digits the text has.
constexpr long long maxExpValue = 1'000'000'000'000;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Empty is kept apart from Bad so that the readers can give a different reason for an empty text.
enum class NumScan { Ok, Empty, Bad };

// Takes an optional sign, digits on at least one side of the point and an optional exponent: "5."
// and ".5" pass, "." and "-" do not. The parts point into the text, and t must come in fresh,
// since fields without a counterpart in the text are left alone.
NumScan splitNum(const char* p, std::size_t n, NumParts& t) {
    if (n == 0) return NumScan::Empty;
    const char* s = p;
    const char* const e = p + n;
    if (*s == '+' || *s == '-') {
        t.neg = *s == '-';
        ++s;
    }
    t.intB = s;
    while (s < e && isDigit(*s)) ++s;
    t.intE = s;
    // Without a point the fraction is an empty range, which the callers measure without a special
    // case.
    t.fracB = t.fracE = s;
    if (s < e && *s == '.') {
        t.fracB = ++s;
        while (s < e && isDigit(*s)) ++s;
        t.fracE = s;
    }
    if (t.intB == t.intE && t.fracB == t.fracE) return NumScan::Bad;
    if (s < e && (*s == 'e' || *s == 'E')) {
        ++s;
        bool expNeg = false;
        if (s < e && (*s == '+' || *s == '-')) {
            expNeg = *s == '-';
            ++s;
        }
        const char* d = s;
        long long x = 0;
        // Digits past the clamp are still stepped over, so that a long exponent is not mistaken
        // for trailing garbage.
        for (; s < e && isDigit(*s); ++s)
            if (x < maxExpValue) x = x * 10 + (*s - '0');
        // An exponent letter needs at least one digit: "1e" and "1e+" are bad.
        if (s == d) return NumScan::Bad;
        t.hasExp = true;
        t.exp = expNeg ? -x : x;
    }
    // Any byte left over, as in "1.2.3", makes the whole text bad.
    return s == e ? NumScan::Ok : NumScan::Bad;
}

// The plain decimal that converts exactly: true with `out` set.
bool fastDecimal(const NumParts& t, double& out) {
    if (t.hasExp) return false;
    std::uint64_t v = 0;
    int significant = 0;
    auto add = [&](const char* b, const char* e) {
        for (; b < e; ++b) {
            // Leading zeros do not count as significant: "0.00012" has two such digits.
            if (v != 0 || *b != '0') {
                // Nineteen digits reach at most 9999999999999999999, which is below 2^64; a
                // twentieth could wrap v.
                if (++significant >= 20) return false;  // would not fit 64 bits
            }
            v = v * 10 + static_cast<unsigned>(*b - '0');
        }
        return true;
    };
    if (!add(t.intB, t.intE) || !add(t.fracB, t.fracE)) return false;
    const auto decimals = t.fracE - t.fracB;
    // Beyond either bound the integer or the power of ten is no longer exact and the division
    // could round twice; such texts are left to strtod.
    if (v > (std::uint64_t{1} << 53) || decimals > 22) return false;
    double d = static_cast<double>(v) / pow10Table[decimals];
    out = t.neg ? -d : d;
    return true;
}

// Tells where a run of number characters ends; whether the run is a number is decided by readNum.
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
    // The caller must have made sure that four bytes can be read at p.
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
        int h = hexVal(p[i]);
        if (h < 0) break;
        v = v * 16 + static_cast<unsigned>(h);
    }
    return v;
}

// Appends one code point in the shortest form that holds it. U+20AC falls in the three-byte range
// and gives E2 82 AC.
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

// Names the members whose arrays JReader keeps as unparsed text when rawLevels is set. The length
// is tested first, so most keys are turned away without a text comparison.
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
    // 63 characters and the terminator still fit the local buffer; 64 go to the heap.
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
    // Seventeen significant digits bring any finite double back unchanged when read again; 0.1 is
    // written as 0.10000000000000001.
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 17);
    out.append(buf, r.ptr);
}

}  // namespace

// Leaves out untouched for empty or malformed text and sets it otherwise. A value beyond the
// double range returns false with out at plus or minus infinity. parseNum and the parsers rely on
// this to tell the two failures apart.
NumRead readNum(const char* p, std::size_t n, double& out) {
    // Prices and quantities are nearly always plain decimals of a few digits:
    // those in one pass, with the same arithmetic as fastDecimal.
    if (n > 0 && n <= 20) {
        const char* s = p;
        const char* const e = p + n;
        const bool neg = *s == '-';
        if (neg) ++s;
        std::uint64_t v = 0;
        const char* point = nullptr;
        int digits = 0;
        for (; s < e; ++s) {
            // A character below '0' wraps to a large unsigned value, so the single comparison
            // below rejects both sides of the digit range.
            const unsigned d = static_cast<unsigned>(*s - '0');
            if (d < 10) {
                v = v * 10 + d;
                ++digits;
            } else if (*s == '.' && !point) {
                point = s;
            } else {
                break;
            }
        }
        // with at most 19 digits v cannot have wrapped
        if (s == e && digits > 0 && digits <= 19 && v <= (std::uint64_t{1} << 53)) {
            // "12.50" gives v = 1250 and 2 decimals, thus 1250 / 100 = 12.5. At most 19 digits
            // were read, so the index stays inside the table.
            const auto decimals = point ? e - point - 1 : 0;
            const double d = static_cast<double>(v) / pow10Table[decimals];
            out = neg ? -d : d;
            return {true, ""};
        }
    }
    // Signs with '+', exponents, long texts and malformed ones arrive here and are split in full.
    NumParts t;
    switch (splitNum(p, n, t)) {
    case NumScan::Empty: return {false, numWhyEmpty};
    case NumScan::Bad: return {false, numWhyNotNumber};
    case NumScan::Ok: break;
    }
    if (fastDecimal(t, out)) return {true, ""};
    // strtod reads every text that passed the split, and nothing more.
    const double d = slowNum(p, n);
    // Stored before the range test, so the caller receives the infinity along with the failure.
    out = d;
    if (std::isinf(d)) return {false, numWhyRange};
    return {true, ""};
}

// Reads an integer written as a bare or quoted run of digits with an optional minus; a plus sign,
// a point or an exponent makes it fail. On failure out is unchanged.
bool plainIntRead(std::string_view s, std::int64_t& out) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    if (s.empty() || s.size() > 19) return false;
    const bool neg = s[0] == '-';
    std::size_t i = neg ? 1 : 0;
    // Eighteen digits stay below 10^18, so v cannot overflow and the loop needs no check. A lone
    // "-" fails here too.
    if (i == s.size() || s.size() - i > 18) return false;
    std::int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = neg ? -v : v;
    return true;
}

// Works on the digits themselves, so integers above 2^53 are not rounded through a double. On a
// fraction out holds the value cut toward zero, and out of range it holds the nearest limit; both
// return false.
NumRead readInt(const char* p, std::size_t n, long long& out) {
    NumParts t;
    switch (splitNum(p, n, t)) {
    case NumScan::Empty: return {false, numWhyEmpty};
    case NumScan::Bad: return {false, numWhyNotNumber};
    case NumScan::Ok: break;
    }
    // The digits of both parts in a row; the point sits `whole` digits in. The
    // loops stop after the digits and at most 19 more steps, whatever the exponent.
    const long long intLen = t.intE - t.intB;
    const long long total = intLen + (t.fracE - t.fracB);
    auto digitAt = [&](long long i) { return i < intLen ? t.intB[i] - '0' : t.fracB[i - intLen] - '0'; };
    // The exponent moves the point. "12.34e1" has intLen 2 and whole 3, so the digits 1, 2, 3 give
    // 123 and the 4 left over makes it a fraction.
    const long long whole = intLen + t.exp;
    // The magnitude may reach 2^63 for a negative number but one less for a positive one.
    const std::uint64_t limit = t.neg ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t acc = 0;
    for (long long i = 0; i < whole; ++i) {
        if (i >= total && acc == 0) break;  // zeros times ten stay zero
        const unsigned d = i < total ? static_cast<unsigned>(digitAt(i)) : 0;
        // Same as asking whether acc * 10 + d exceeds the limit, rearranged so that nothing can
        // overflow.
        if (acc > (limit - d) / 10) {
            out = t.neg ? LLONG_MIN : LLONG_MAX;
            return {false, numWhyRange};
        }
        acc = acc * 10 + d;
    }
    bool fraction = false;
    // Looks for a nonzero digit behind the point, so "1.00" still reads as an integer. With a
    // negative whole, as for "5e-3", all digits lie behind it and out becomes 0.
    for (long long i = whole < 0 ? 0 : whole; i < total && !fraction; ++i) fraction = digitAt(i) != 0;
    // A magnitude of 2^63 has no positive long long to negate, so the negative branch maps it
    // straight to LLONG_MIN.
    if (!t.neg)
        out = static_cast<long long>(acc);
    else
        out = acc == std::uint64_t{1} << 63 ? LLONG_MIN : -static_cast<long long>(acc);
    if (fraction) return {false, numWhyFraction};
    return {true, ""};
}

// Empty text gives 0, malformed text NaN, and a value beyond the double range an infinity. NaN
// survives because readNum does not write out for malformed text.
double parseNum(const char* p, std::size_t n) {
    if (n == 0) return 0;
    double d = std::numeric_limits<double>::quiet_NaN();
    readNum(p, n, d);
    return d;
}

void jsonQuoteTo(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    const char* p = s.data();
    const char* const e = p + s.size();
    while (p < e) {
        const char* run = p;
        while (p < e && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') ++p;
        // Bytes that need no escape are copied as one run; UTF-8 sequences pass through unchanged
        // since their bytes are all 0x80 or above.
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
    // The text keeps digits that the double loses: 9007199254740993 is stored as 9007199254740992
    // in number but exactly in text, which readInt64 and dumpTo use. The longest value takes 20
    // characters.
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
    // A moved-from string or vector may hold anything valid, so the source is emptied explicitly.
    // It keeps its kind and reads as an empty value of it.
    o.text.clear();
    o.items.clear();
    o.entries.clear();
}

J& J::operator=(J&& o) noexcept {
    // Without this test the clearing below would wipe the value being assigned to itself.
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
    // Repeated keys are stored as given; get then answers with the first of them.
    j.entries.assign(list.begin(), list.end());
    return j;
}

// Makes this value an object whatever it was. An existing key keeps its place in the order and
// gets the new value; a new key goes to the end.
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
    // One shared null serves every failed lookup, so get and at can return a reference and chained
    // lookups need no test in between.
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

NumRead J::readDouble(double& out) const {
    switch (kind) {
    case numKind:
        // Set before the tests, so a caller told of a failure still sees the NaN or infinity.
        out = number;
        if (std::isnan(number)) return {false, numWhyNotNumber};
        if (std::isinf(number)) return {false, numWhyRange};
        return {true, ""};
    case boolKind: out = flag ? 1.0 : 0.0; return {true, ""};
    case strKind: return readNum(text, out);
    default: return {false, numWhyNotNumber};
    }
}

NumRead J::readInt64(long long& out) const {
    // A number without text has nothing but its double to convert; one with text goes through
    // readInt below, which keeps all its digits.
    if (kind == numKind && text.empty()) {
        // A plain cast of NaN or of a value outside the range is undefined.
        if (std::isnan(number)) return {false, numWhyNotNumber};
        // The constant rounds up to 2^63 as a double, the first value that no longer fits, hence
        // >= and not >.
        if (number >= 9223372036854775807.0) {
            out = LLONG_MAX;
            return {false, numWhyRange};
        }
        if (number <= -9223372036854775808.0) {
            out = LLONG_MIN;
            return {false, numWhyRange};
        }
        out = static_cast<long long>(number);
        // Converting back shows whether anything was cut off: 2.5 gives 2, which is not equal, so
        // out is 2 and the result is a fraction.
        if (static_cast<double>(out) != number) return {false, numWhyFraction};
        return {true, ""};
    }
    if (kind == numKind || kind == strKind) return readInt(text, out);
    return {false, numWhyNotNumber};
}

double J::num(double def) const {
    if (kind == numKind) return number;
    double d = def;
    // The default is returned whenever the read fails, also for a string out of range, although d
    // then holds an infinity.
    return readDouble(d).ok ? d : def;
}

long long J::int64(long long def) const {
    long long v = def;  // set for a fraction or a saturated value as well
    readInt64(v);
    return v;
}

namespace {

// The decimal integer at the start of `t`: leading blanks, an optional sign,
// digits up to the first other character; 0 without digits, saturated.
long long leadingInteger(std::string_view t) {
    std::size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    unsigned long long v = 0;
    // The negative side has room for one more, 2^63.
    const unsigned long long cap = neg ? 9223372036854775808ull : 9223372036854775807ull;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
        const unsigned d = static_cast<unsigned>(t[i] - '0');
        // Once v sits at the cap any further digit keeps it there, so a long run saturates and
        // does not wrap.
        v = (v > (cap - d) / 10) ? cap : v * 10 + d;
    }
    if (neg) return v == 9223372036854775808ull ? LLONG_MIN : -static_cast<long long>(v);
    return static_cast<long long>(v);
}

}  // namespace

// A string is read up to its first other character, so "15m" gives 15, and one without digits
// gives 0, not def. The default is for kinds that are neither number nor string.
long long J::asInt64(long long def) const {
    if (kind == numKind) return int64(def);
    if (kind == strKind) return leadingInteger(text);
    return def;
}

long long J::intOf() const {
    if (kind == strKind) return leadingInteger(text);
    if (kind != numKind) return 0;
    // Reading the text avoids the rounding of the double; "12.7" gives 12.
    if (!text.empty()) return leadingInteger(text);
    if (!std::isfinite(number)) return 0;
    // The constant equals 2^63 as a double; casting that or more would be undefined.
    if (number >= 9.2233720368547758e18) return LLONG_MAX;
    if (number <= -9.2233720368547758e18) return LLONG_MIN;
    return static_cast<long long>(number);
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
    // Strings count as true for these two spellings alone; "TRUE" or "yes" are false.
    case strKind: return text == "true" || text == "1";
    default: return false;
    }
}

void J::dumpTo(std::string& out) const {
    switch (kind) {
    case boolKind: out.append(flag ? "true" : "false"); break;
    case numKind:
        // A number that came with text is written back exactly as it was spelled, including digits
        // a double cannot hold.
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
    // Raw text is already JSON, so it goes out without quotes or escapes.
    case rawKind: out.append(text); break;
    default: out.append("null"); break;
    }
}

std::string J::dump() const {
    std::string out;
    dumpTo(out);
    return out;
}

// For a temporary or a value given up with std::move: the member is moved out instead of copied.
// Its entry stays in the source with emptied contents.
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
    // Expects p at the opening quote and on success leaves it just past the closing one. When it
    // fails, p and out may have moved on partway.
    if (p >= end || *p != '"') return false;
    ++p;
    // Keys and most values are short: their first bytes are looked at here,
    // the rest searched. A string without a closing quote cannot end; one
    // with an escape goes on below.
    const char* q = p;
    // At most 32 bytes are compared one by one before memchr takes over.
    const char* const ahead = end - p > 32 ? p + 32 : end;
    while (q < ahead && *q != '"' && *q != '\\') ++q;
    const char* bs = q < ahead && *q == '\\' ? q : nullptr;
    if (q == ahead) {
        q = static_cast<const char*>(std::memchr(q, '"', static_cast<std::size_t>(end - q)));
        if (!q) return false;
        // The quote found may itself be an escaped one, but then a backslash stands before it.
        // Searching the stretch up to that quote is therefore enough to choose between the plain
        // copy and the decoding loop.
        bs = static_cast<const char*>(std::memchr(ahead, '\\', static_cast<std::size_t>(q - ahead)));
    }
    out.clear();
    if (!bs) {
        out.append(p, q);
        p = q + 1;
        return true;
    }
    // The part before the first escape is copied as it is; decoding starts at the backslash.
    out.append(p, bs);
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
                // A high surrogate joins with the low one after it: D83D and DE00 give 0x10000 +
                // 0x3D * 0x400 + 0x200 = 0x1F600. If the second is no low surrogate, p stays put
                // and the next turn reads it as its own escape.
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    cp = 0x10000 + (cp - 0xD800) * 0x400 + (lo - 0xDC00);
                    p += 6;
                }
            }
            putUtf8(out, cp);
            break;
        }
        // Covers the quote, backslash and slash, which stand for themselves.
        default: out.push_back(c);
        }
    }
    return false;
}

// Copies the array at p as unparsed text, finding its end by counting brackets of both kinds. The
// contents are not checked; whoever reads the raw text has to do that.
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
            // Strings are stepped over so that brackets inside them are not counted.
            while (p < end) {
                char d = *p++;
                if (d == '\\') {
                    // Skips the escaped character, so that \" does not end the string.
                    if (p < end) ++p;
                } else if (d == '"') {
                    break;
                }
            }
        }
    }
    return false;
}

// Parses one value at p into out, calling itself for members and elements. After a failure out may
// be half filled and depth still raised, so the whole parse has to be given up, as parseWith does.
bool JReader::value(J& out) {
    skipWs();
    if (p >= end) return false;
    switch (*p) {
    case '{': {
        // Limits the recursion, so deeply nested text fails instead of using up the stack.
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
            // Reached after a comma as well, so "{"a":1,}" fails because string finds '}' where a
            // key must start.
            skipWs();
            // The key is read into its entry; a fault fails the whole parse.
            auto& e = out.entries.emplace_back();
            if (!string(e.first)) return false;
            skipWs();
            if (p >= end || *p != ':') return false;
            ++p;
            if (rawLevels) {
                // Blanks are skipped here and not left to value, since the test below must see the
                // array's first byte.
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
        // An array whose first element is a container gets room for 16 elements, others for 4, to
        // save early regrowth.
        std::size_t want = (p < end && (*p == '[' || *p == '{')) ? 16 : 4;
        if (out.items.capacity() < want) out.items.reserve(want);
        ++depth;
        for (;;) {
            out.items.emplace_back();
            // The element is filled in place. The nested call works on the element's own members,
            // so the reference into items stays valid.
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
            // out keeps the kind it came with; the callers in this code pass a freshly made J.
            return true;
        }
        return false;
    default: {
        const char* s = p;
        while (p < end && isNumChar(*p)) ++p;
        if (p == s) return false;
        // A run that is not number text ("1.2.3", "1-2", "-") fails the whole
        // parse, so no NaN stands in for it. Beyond the double range the value
        // is +-infinity and the text is kept as it came.
        double d = 0;
        const NumRead r = readNum(s, static_cast<std::size_t>(p - s), d);
        // d is still 0 when the text is malformed, so the infinity test lets through just the
        // numbers that are too large.
        if (!r.ok && !std::isinf(d)) return false;
        out.kind = J::numKind;
        out.text.assign(s, p);
        out.number = d;
        return true;
    }
    }
}

namespace {
// A null pointer counts as empty text and gives a null J. Reading stops after the first value, and
// what follows it is not looked at: "1 x" gives 1.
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

// Leaves the arrays under the keys isBookKey accepts as raw text, so their levels cost no tree
// nodes.
J J::parseBook(const char* p, std::size_t n) { return parseWith(p, n, true); }

namespace {

// Bytes that end a run inside a nested value: brackets, quotes, escapes.
struct SkipTable {
    bool stop[256] = {};
    // Filled at compile time. The backslash is included because outside a string it is a fault
    // that valueRead must notice.
    constexpr SkipTable() {
        for (unsigned char c : {'[', ']', '{', '}', '"', '\\'}) stop[c] = true;
    }
};
constexpr SkipTable skipTable;

using jsondetail::findQuoteOrEscape;
using jsondetail::isBlank;

}  // namespace

// Expects p_ at the opening quote. An unclosed string moves p_ to the end and returns false, and
// the callers turn that into a fault.
bool JFields::skipString() {
    ++p_;   // the opening quote
    // most strings hold no escape: their closing quote is the first stop
    const char* q = findQuoteOrEscape(p_, end_);
    while (q < end_ && *q == '\\') {
        if (end_ - q < 2) {
            p_ = end_;
            return false;
        }
        q = findQuoteOrEscape(q + 2, end_);
    }
    if (q >= end_) {
        p_ = end_;
        return false;
    }
    p_ = q + 1;
    return true;
}

bool JFields::keyAfterBlanks(std::string_view& key) {
    skipWs();
    if (p_ >= end_) return fault();
    if (*p_ == '}') {   // "{"a":1,}" fails below, at the missing key
        ++p_;
        closed_ = true;
        return false;
    }
    // A comma is required before every member but the first.
    if (!first_) {
        if (*p_ != ',') return fault();
        ++p_;
        skipWs();
    }
    first_ = false;
    if (p_ >= end_ || *p_ != '"') return fault();
    const char* const k = ++p_;
    p_ = findQuoteOrEscape(k, end_);
    // A key with an escape is a fault: the key is handed out as a view of the text, which cannot
    // hold a decoded form.
    if (p_ >= end_ || *p_ != '"') return fault();
    key = std::string_view(k, static_cast<std::size_t>(p_ - k));
    ++p_;
    skipWs();
    if (p_ >= end_ || *p_ != ':') return fault();
    ++p_;
    skipWs();
    if (p_ >= end_) return fault();
    // From here p_ stands on the value's first byte. valueRead and took require this flag and
    // clear it, so a value cannot be consumed twice.
    atValue_ = true;
    return true;
}

NumRead JFields::numberRead(double& out) {
    std::string_view v;
    // A bare scalar is checked and converted in the same pass. Strings and containers go through
    // value below, where quotes are removed before the number is read.
    if (ok_ && atValue_ && *p_ != '"' && *p_ != '{' && *p_ != '[') {
        bool numeric = false;
        if (!valueRead(v, &numeric, &out)) return {false, numWhyNotNumber};
        if (numeric) return {true, ""};
        return readNum(v, out);   // true, false or null
    }
    if (!value(v)) return {false, numWhyNotNumber};
    if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
    return readNum(v, out);
}

bool JFields::integerRead(std::int64_t& out) {
    std::string_view v;
    // The value is consumed before it is converted, so one that is no plain integer still leaves
    // the walk ready for the next key.
    return value(v) && plainInt(v, out);
}

bool JFields::valueRead(std::string_view& value, bool* numeric, double* num) {
    if (!ok_ || !atValue_) return fault();
    atValue_ = false;
    const char* const v = p_;
    const char c = *p_;
    if (c == '"') {
        if (!skipString()) return fault();
    } else if (c == '{' || c == '[') {
        // Both kinds of bracket share one count, which is enough to find the end; the members
        // inside are not parsed.
        long level = 0;
        for (;;) {
            while (p_ < end_ && !skipTable.stop[static_cast<unsigned char>(*p_)]) ++p_;
            if (p_ >= end_) return fault();
            const char d = *p_;
            if (d == '"') {
                if (!skipString()) return fault();
                // skipString has already moved past the string, so the step over a single byte
                // below must not run.
                continue;
            }
            if (d == '\\') return fault();
            ++p_;
            if (d == '{' || d == '[') {
                ++level;
            } else if (--level == 0) {
                break;
            }
        }
    } else {
        while (p_ < end_ && *p_ != ',' && *p_ != '}' && *p_ != ' ' && *p_ != '\t' && *p_ != '\r' && *p_ != '\n') {
            const char d = *p_;
            const bool numeric = (d >= '0' && d <= '9') || d == '-' || d == '+' || d == '.' || d == 'e' || d == 'E';
            // Lets through number characters and lower-case letters; the word as a whole is tested
            // afterwards. A stray ']' or a capital letter ends in a fault here.
            if (!numeric && !(d >= 'a' && d <= 'z')) return fault();
            ++p_;
        }
        const std::string_view word(v, static_cast<std::size_t>(p_ - v));
        if (word.empty()) return fault();
        // Anything not starting with a digit or a minus has to be one of the three words, so "+5"
        // is a fault here although readNum would take it.
        if ((word[0] < '0' || word[0] > '9') && word[0] != '-') {
            if (word != "true" && word != "false" && word != "null") return fault();
        } else {
            double d = 0;
            // A number beyond the double range is a fault too, unlike in J::parse, which keeps it
            // as an infinity.
            if (!readNum(word, d).ok) return fault();
            if (numeric) {
                *numeric = true;
                *num = d;
            }
        }
    }
    value = std::string_view(v, static_cast<std::size_t>(p_ - v));
    return true;
}

bool JFields::next(std::string_view& key, std::string_view& v) { return nextKey(key) && value(v); }

// Gives a reader for the object inside a one-element array, starting behind the '[' and the blanks
// after it. This reader does not move and still stands at the array.
JFields JFields::soleObject() {
    const char* q = p_;
    if (ok_ && atValue_ && *q == '[') {
        ++q;
        while (q < end_ && (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n')) ++q;
    }
    JFields inner(q, static_cast<std::size_t>(end_ - q));
    // When the value is no array, the inner reader starts out failed, so the caller meets the
    // error on its first read.
    if (!ok_ || !atValue_ || *p_ != '[') inner.ok_ = false;
    // The array and the object inside it are two levels deeper than this reader.
    inner.depth_ = depth_ + 2;
    if (inner.depth_ > maxJsonDepth) inner.ok_ = false;
    inner.sole_ = true;
    return inner;
}

// True once the closing brace has been read and nothing but blanks follows it.
bool JFields::whole() const {
    if (!ok_ || !closed_) return false;
    const char* p = p_;
    while (p < end_ && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
    return p == end_;
}

// ---- the tree-less reader ---------------------------------------------------

namespace jsondetail {

bool skipScalarRead(const char*& p, const char* end, const CheckRules& rules) {
    switch (*p) {
    case 't':
        if (end - p >= 4 && std::memcmp(p, "true", 4) == 0) {
            p += 4;
            return true;
        }
        return false;
    case 'f':
        if (end - p >= 5 && std::memcmp(p, "false", 5) == 0) {
            p += 5;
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
        while (p < end && isNumByte(*p)) ++p;
        if (p == s) return false;
        double d = 0;
        const NumRead r = readNum(s, static_cast<std::size_t>(p - s), d);
        // Accepts the same numbers as JReader::value, infinities included, unless the rules ask
        // for finite ones.
        return r.ok || (!rules.finiteOnly && std::isinf(d));
    }
    }
}

// Expects p at the opening bracket of text that was checked before and holds no escapes: each
// quote simply switches between inside and outside a string.
const char* endOfContainer(const char* p, const char* end) {
    // Only quotes and brackets matter: sixteen bytes are looked at to a step
    // and their quotes and brackets taken in order.
    int level = 0;
    bool inString = false;
    const char* q = p;
#if defined(__SSE2__)
    // Setting bit 0x20 turns '[' (0x5B) into '{' (0x7B) and ']' (0x5D) into '}' (0x7D), so two
    // comparisons find four brackets. Quotes are compared in the unfolded bytes, because folding
    // would make byte 0x02 look like a quote.
    const __m128i quote = _mm_set1_epi8('"'), opens = _mm_set1_epi8('{'), closes = _mm_set1_epi8('}'),
                  fold = _mm_set1_epi8(0x20);   // '[' and ']' as '{' and '}'
    // Whole blocks alone are loaded, so nothing past end is read; the loop below finishes the tail
    // with the same level and inString.
    while (end - q >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i t = _mm_or_si128(v, fold);
        unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_or_si128(_mm_cmpeq_epi8(t, opens), _mm_cmpeq_epi8(t, closes)))));
        // Takes the marked bytes from the lowest up, which is text order; the step clears the
        // lowest set bit.
        for (; hits; hits &= hits - 1) {
            const int at = std::countr_zero(hits);
            const char c = q[at];
            if (c == '"') {
                inString = !inString;
            } else if (!inString) {
                if (c == '{' || c == '[') {
                    ++level;
                } else if (--level == 0) {
                    return q + at + 1;
                }
            }
        }
        q += 16;
    }
#endif
    for (; q < end; ++q) {
        const char c = *q;
        if (c == '"') {
            inString = !inString;
        } else if (!inString) {
            if (c == '{' || c == '[') {
                ++level;
            } else if ((c == '}' || c == ']') && --level == 0) {
                return q + 1;
            }
        }
    }
    return end;
}

namespace {

// The byte at p or after the blanks there, p moved to it; 0 at the end (a
// zero byte of the text reads as no value, as the end does).
[[gnu::always_inline]] inline char peekByte(const char*& p, const char* end) {
    if (p >= end) return 0;
    const char c = *p;
    // Most bytes are above the blank and are settled by the first comparison.
    if (static_cast<unsigned char>(c) > ' ' || !isBlank(c)) return c;
    ++p;
    skipBlanks(p, end);
    return p < end ? *p : 0;
}

}  // namespace

// Walked as a loop over the open containers, whose kinds a bit stack keeps.
bool checkValue(const char*& p, const char* end, int depth, const CheckRules& rules) {
    // One bit per open container, set for an object: container 70 is bit 6 of word 1. It stands in
    // for the recursion that JReader uses.
    std::uint64_t objects[maxJsonDepth / 64 + 1];
    int open = 0;         // containers opened by this walk and not yet closed
    bool object = false;  // the innermost of them is an object
    // A member's key and its colon; c is the byte at p.
    auto key = [&](char c) __attribute__((always_inline)) {
        if (c != '"' || !skipPlainString(p, end)) return false;
        if (peekByte(p, end) != ':') return false;
        ++p;
        return true;
    };
    char c = peekByte(p, end);
    for (;;) {
        // A value at p, c its first byte.
        if (c == '"') {
            if (!skipPlainString(p, end)) return false;
        } else if (c == '{' || c == '[') {
            // depth starts at the caller's value, so levels around the checked text count toward
            // the limit.
            if (depth >= rules.maxDepth) return false;
            ++p;
            const char first = peekByte(p, end);
            // An empty container is a finished value and is not put on the stack.
            if (first == (c == '{' ? '}' : ']')) {
                ++p;
            } else {
                ++depth;
                const std::uint64_t bit = std::uint64_t(1) << (open % 64);
                object = c == '{';
                if (object)
                    objects[open / 64] |= bit;
                else
                    objects[open / 64] &= ~bit;
                ++open;
                if (object && !key(first)) return false;
                // For an array the byte already read is the first of its first element; for an
                // object the value's first byte follows the key and colon.
                c = object ? peekByte(p, end) : first;
                continue;
            }
        } else if (c == 0 || !skipScalar(p, end, rules)) {
            return false;
        }
        // A value ended: the next member or element, or the close of its
        // container (and of those that end with it).
        for (;;) {
            // With nothing open the outermost value is complete, and p stands right behind it.
            if (open == 0) return true;
            // Members written without blanks, ,"key":"text" or ,"key":scalar,
            // as most are, each in one step; any other form goes the steps
            // below from the same place.
            while (object && end - p >= 2 && p[0] == ',' && p[1] == '"') {
                const char* const close = findQuote(p + 2, end);
                // The closing quote, the colon and a first byte of the value must all be there. If
                // not, p is still at the comma and the general steps judge the member.
                if (end - close < 3 || close[1] != ':') break;
                const char v = close[2];
                if (v == '"') {
                    const char* const text = findQuote(close + 3, end);
                    if (text >= end) return false;
                    p = text + 1;
                } else if (static_cast<unsigned char>(v) > ' ' && v != '{' && v != '[') {
                    const char* q = close + 2;
                    if (!skipScalar(q, end, rules)) return false;
                    p = q;
                } else {
                    // A blank or a nested container follows the colon; p has not moved, so the
                    // steps below read this member again from its comma.
                    break;
                }
            }
            const char next = peekByte(p, end);
            if (next == ',') {
                ++p;
                c = peekByte(p, end);
                if (object) {
                    if (!key(c)) return false;
                    c = peekByte(p, end);
                }
                break;
            }
            // The closing bracket has to match the kind of the innermost container, so "[1}" fails
            // here.
            if (next != (object ? '}' : ']')) return false;
            ++p;
            --depth;
            // After a close the container around it becomes the innermost, and its kind is read
            // back from its bit.
            if (--open) object = (objects[(open - 1) / 64] >> ((open - 1) % 64)) & 1;
        }
    }
}

}  // namespace jsondetail

// Keeps pointers into text, which must outlive the view and those taken from it, unless a tree was
// built. Malformed text leaves the view null.
JView::JView(std::string_view text) {
    const char* p = text.data();
    if (!p) return;
    const char* const end = p + text.size();
    // A string with an escape cannot be shown as a slice of the text, so one backslash anywhere
    // sends the whole text to the tree parser.
    if (std::memchr(p, '\\', text.size())) {
        root_ = std::make_shared<const J>(J::parse(text));
        node_ = root_.get();
        return;
    }
    jsondetail::skipBlanks(p, end);
    const char* const from = p;
    if (!jsondetail::checkValue(p, end, 0, jsondetail::treeRules)) return;   // null, as J::parse gives
    // Set after the check has passed, so a view with p_ stands on well-formed text; end_ is just
    // behind the value, leaving out whatever follows.
    p_ = from;
    end_ = p;
}

JView JView::get(std::string_view key) const {
    JView out;
    if (node_) {
        out.node_ = &node_->get(key);
        // Shares ownership of the tree, so the node stays valid after the view it came from is
        // gone.
        out.root_ = root_;
        return out;
    }
    if (!p_ || *p_ != '{') return out;
    // The value was checked whole: each step of the walk holds, and values
    // end where their brackets and quotes say.
    jsondetail::eachCheckedMember(p_, end_, p_, [&](std::string_view name, const char* v) -> const char* {
        // Returning the value's end goes on to the next member and returning null stops the walk,
        // so the first of several equal keys wins, as in J::get.
        if (!jsondetail::sameText(name, key)) return jsondetail::endOfChecked(v, end_);
        out = found(v, end_);
        return nullptr;
    });
    return out;
}

bool JView::has(std::string_view key) const { return node_ ? node_->has(key) : get(key).p_ != nullptr; }

JView JView::at(std::size_t i) const {
    JView out;
    if (node_) {
        out.node_ = &node_->at(i);
        out.root_ = root_;
        return out;
    }
    if (!p_ || *p_ != '[') return out;
    std::size_t n = 0;
    jsondetail::eachCheckedElement(p_, [&](const char* v) -> const char* {
        // Passes elements until i of them are behind; an index past the end leaves the returned
        // view null.
        if (n++ != i) return jsondetail::endOfChecked(v, end_);
        out = found(v, end_);
        return nullptr;
    });
    return out;
}

J JView::tree() const {
    if (node_) return *node_;
    if (!p_) return J();
    // Copies the value into a J of its own, parsed anew from the span.
    return J::parse(p_, static_cast<std::size_t>(valueEnd() - p_));
}

std::string JView::str() const {
    if (node_) return node_->str();
    switch (kind()) {
    // Cutting off the two quotes is enough, since text with escapes was handed to the tree.
    case J::strKind: return std::string(p_ + 1, end_ - 1);
    case J::numKind: return std::string(p_, end_);
    case J::boolKind: return *p_ == 't' ? "true" : "false";
    default: return {};
    }
}

// Gives the same text as str but writes into the caller's string, whose storage can be used again.
void JView::strTo(std::string& out) const {
    if (node_) {
        out = node_->str();
        return;
    }
    switch (kind()) {
    case J::strKind: out.assign(p_ + 1, end_ - 1); break;
    case J::numKind: out.assign(p_, end_); break;
    case J::boolKind: out.assign(*p_ == 't' ? "true" : "false"); break;
    default: out.clear(); break;
    }
}

NumRead JView::readDouble(double& out) const {
    if (node_) return node_->readDouble(out);
    switch (kind()) {
    case J::numKind: {
        const NumRead r = readNum(raw(), out);
        if (r.ok && std::isinf(out)) return {false, numWhyRange};
        return r;
    }
    case J::boolKind: out = *p_ == 't' ? 1.0 : 0.0; return {true, ""};
    case J::strKind: return readNum(text(), out);
    default: return {false, numWhyNotNumber};
    }
}

// ---- JObject ------------------------------------------------------------------

bool jsonChecked(std::string_view value) {
    const char* p = value.data();
    const char* const e = p + value.size();
    // Starting at depth 1 counts the value as already inside one container.
    if (!jsondetail::checkValue(p, e, 1, jsondetail::objectRules)) return false;
    jsondetail::skipBlanks(p, e);
    return p == e;
}

// Returns how many bytes the first value takes, with the blanks before it, or 0 when it is
// malformed. What follows is left to the caller.
std::size_t jsonCheckedFront(std::string_view text) {
    const char* p = text.data();
    if (!jsondetail::checkValue(p, p + text.size(), 1, jsondetail::objectRules)) return 0;
    return static_cast<std::size_t>(p - text.data());
}

bool JFields::took(const char* end) {
    // The end must lie behind the value's first byte and within the text; anything else is a
    // fault, as is a call when no value is due.
    if (!ok_ || !atValue_ || end <= p_ || end > end_) return fault();
    // Continues behind a value that was read by other means, as if valueRead had consumed it.
    p_ = end;
    atValue_ = false;
    return true;
}
