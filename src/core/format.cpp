#include "core/format.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/symbols.h"

// std::to_chars is the "C"-locale printf by definition (same digits as
// "%.*f" / "%.*g"), so the texts cannot change with the process locale and are
// the same in both builds.

namespace {

constexpr int maxFixedDecimals = 60;
constexpr size_t numBuf = 400;      // a double's whole digits (<= 309) + decimals

size_t putFixed(char* buf, double x, int decimals) {
    if (decimals < 0) decimals = 6;   // printf's reading of a negative precision
    if (decimals > maxFixedDecimals) decimals = maxFixedDecimals;
    auto r = std::to_chars(buf, buf + numBuf, x, std::chars_format::fixed, decimals);
    return r.ec == std::errc() ? size_t(r.ptr - buf) : 0;
}

size_t putGeneral(char* buf, double x, int precision) {
    auto r = std::to_chars(buf, buf + numBuf, x, std::chars_format::general, precision);
    return r.ec == std::errc() ? size_t(r.ptr - buf) : 0;
}

std::wstring widen(const char* s, size_t n) {
    std::wstring w(n, L'\0');
    for (size_t i = 0; i < n; ++i) w[i] = wchar_t(static_cast<unsigned char>(s[i]));
    return w;
}

// Nearest integer, halves away from zero; NaN and out-of-range give LLONG_MIN
// (what the x86 conversion yields) instead of undefined behaviour.
long long nearestLL(double x) {
    double r = std::round(x);
    if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) return LLONG_MIN;
    return static_cast<long long>(r);
}

std::wstring llText(long long v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return widen(buf, size_t(r.ptr - buf));
}

constexpr double pow10Table[] = {1e0, 1e1, 1e2, 1e3, 1e4,  1e5,  1e6,
                                 1e7, 1e8, 1e9, 1e10, 1e11, 1e12};

// std::round of a c in [0.5, 1e12): the whole part, and one more from a
// half on (c - whole is exact there). Written out: the library's round is a
// call on every order text.
inline double roundPositive(double c) {
    const double whole = static_cast<double>(static_cast<uint64_t>(c));
    return c - whole >= 0.5 ? whole + 1 : whole;
}

// The steps an exchange gives are mostly a power of ten, which the loop
// below takes p rounds of a chain of multiplications and conversions to
// find; the double nearest 10^-p is p at once.
constexpr double negPow10Table[] = {1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9, 1e-10, 1e-11};

int decimalsOfStep(double step) {
    if (!(step > 0 && step < 1)) return 0;
    for (int p = 0; p < 11; ++p)
        if (step == negPow10Table[p]) return p + 1;
    for (int p = 0; p <= 11; ++p) {
        double c = pow10Table[p] * step;
        if (c >= 0.5 && std::fabs(c - roundPositive(c)) < c * 0.000001) return p;
    }
    return 12;
}

}  // namespace

std::wstring numText(double x, int decimals) {
    if (std::fabs(x) < 1e-12) return L"0";
    if (x < 0 && x > -0.1) return L"-" + numText(-x, decimals);
    char buf[numBuf];
    size_t n = putFixed(buf, x, decimals);
    if (x > 0 && x < 0.1 && n > 3 && buf[0] == '0' && buf[1] == '.' && buf[2] == '0') {
        size_t p = 2;
        while (p < n && buf[p] == '0') ++p;
        if (p < n) {
            // "0.000123" -> "(3)123": zeros after the point counted, not drawn
            char out[numBuf + 32];
            out[0] = '(';
            char* e = std::to_chars(out + 1, out + 32, (unsigned long long)(p - 2)).ptr;
            *e++ = ')';
            for (size_t i = p; i < n; ++i) *e++ = buf[i];
            return widen(out, size_t(e - out));
        }
    }
    return widen(buf, n);
}

std::wstring fixedText(double x, int decimals) {
    char buf[numBuf];
    return widen(buf, putFixed(buf, x, decimals));
}

std::wstring fixedText2(double x, int decimals) { return fixedText(x, decimals); }

std::wstring moneyText(double amount, bool withSign) {
    char buf[numBuf + 3];
    size_t n = putFixed(buf + 1, amount, 2);
    char* s = buf + 1;
    if (withSign && buf[1] != '-') {
        buf[0] = '+';
        s = buf;
        ++n;
    }
    s[n++] = ' ';
    s[n++] = '$';
    return widen(s, n);
}

std::wstring intText(double x) { return llText(nearestLL(x)); }

std::wstring shortNum(double x) {
    double a = std::fabs(x);
    char buf[numBuf + 1];
    size_t n;
    char unit = 0;
    if (a >= 1e9) {
        n = putFixed(buf, x / 1e9, 1), unit = 'B';
    } else if (a >= 1e6) {
        n = putFixed(buf, x / 1e6, 1), unit = 'M';
    } else if (a >= 10000) {
        n = putFixed(buf, x / 1000, 0), unit = 'K';
    } else if (a >= 1000) {
        n = putFixed(buf, x / 1000, 1), unit = 'K';
    } else if (a >= 10) {
        n = putFixed(buf, x, 0);
    } else {
        n = putGeneral(buf, x, 2);
    }
    if (unit) buf[n++] = unit;
    return widen(buf, n);
}

std::wstring countText(double x) {
    if (std::fabs(x) >= 1000) {
        std::wstring s = shortNum(x);
        size_t d = s.find(L".0");
        if (d != std::wstring::npos && d + 2 < s.size() && s[d + 2] >= L'A' && s[d + 2] <= L'Z')
            s.erase(d, 2);
        return s;
    }
    return intText(x);
}

namespace {

constexpr char digitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The last count digits of v written backwards so that they end at `end`
// (zeros where v has fewer); returns v without them. Divisions by constants
// only: a division by a power of ten chosen at run time would cost more than
// the whole text.
inline uint64_t putDigits(char* end, uint64_t v, size_t count) {
    for (; count >= 2; count -= 2, v /= 100) {
        end -= 2;
        std::memcpy(end, digitPairs + 2 * (v % 100), 2);
    }
    if (count) {
        *--end = char('0' + v % 10);
        v /= 10;
    }
    return v;
}

// fmtFixed's text through integers: |x| * 10^decimals rounded to a whole
// number, then its digits, written backwards from the end of a buffer of 32
// in their places, the point among them, so that the text is copied once.
// The product is rounded once (by at most half an ulp), so it rounds as the
// exact binary value does unless it lies within a few ulps of a half; such
// values, ties among them, and products of 1e15 and more (NaN and infinities
// too) are left to to_chars: false. This is on the path of every order text.
bool fixedByIntegers(std::string& out, double x, int decimals) {
    const double a = std::fabs(x) * pow10Table[decimals];
    if (!(a < 1e15)) return false;
    const auto whole = static_cast<uint64_t>(a);   // a >= 0: truncation is floor
    const double frac = a - static_cast<double>(whole);   // exact (Sterbenz, or whole 0)
    if (!(std::fabs(frac - 0.5) > a * 0x1p-50 + 0x1p-60)) return false;
    uint64_t n = whole + (frac > 0.5 ? 1 : 0);
    if (n == 0) {   // to_chars' "0.00" or "-0.00"
        out.assign(1, '0');
        return true;
    }
    // The digits of n, the last `decimals` of them after the point, trailing
    // zeros there dropped (n has a digit other than 0).
    size_t places = size_t(decimals);
    while (places > 0 && n % 10 == 0) {
        n /= 10;
        --places;
    }
    // at most 16 digits (n <= 1e15), a point, a zero before it and a sign
    char buf[32];
    char* const end = buf + sizeof buf;
    char* d = end;
    if (places > 0) {
        n = putDigits(end, n, places);   // zeros where n is below 1
        d -= places;
        *--d = '.';
    }
    if (n == 0) {
        *--d = '0';
    } else {
        for (; n >= 100; n /= 100) {
            d -= 2;
            std::memcpy(d, digitPairs + 2 * (n % 100), 2);
        }
        if (n >= 10) {
            d -= 2;
            std::memcpy(d, digitPairs + 2 * n, 2);
        } else {
            *--d = char('0' + n);
        }
    }
    if (std::signbit(x)) *--d = '-';
    out.assign(d, size_t(end - d));
    return true;
}

}  // namespace

std::string fmtFixed(double x, double step) {
    const int decimals = decimalsOfStep(step);
    std::string text;
    if (fixedByIntegers(text, x, decimals)) return text;
    char buf[numBuf];
    size_t n = putFixed(buf, x, decimals);
    std::string_view t(buf, n);
    if (t.find('.') != std::string_view::npos) {
        while (!t.empty() && t.back() == '0') t.remove_suffix(1);
        if (!t.empty() && t.back() == '.') t.remove_suffix(1);
    }
    if (t == "-0") return "0";
    return std::string(t);
}

double sigTick(double price, int maxDecimals) {
    double floorStep = std::pow(10.0, -maxDecimals);
    if (!(price > 0)) return floorStep;
    return std::max(floorStep, std::pow(10.0, std::floor(std::log10(price)) - 4));
}

double sigStep(int maxDecimals, double price) { return sigTick(price, maxDecimals); }

int stepDecimals(double step) { return decimalsOfStep(step); }

std::string priceText(double tick, bool sigDigits, int maxDecimals, double price) {
    double step = sigDigits ? sigTick(price, maxDecimals) : tick;
    return fmtFixed(price, step);
}

std::string hlPxText(const SymbolInfo& s, double price) {
    double v = price;
    if (price >= 100000) {
        v = std::round(price);
    } else {
        char buf[numBuf];
        size_t n = putGeneral(buf, price, 5);
        std::from_chars(buf, buf + n, v);   // "nan"/"inf" read back as themselves
    }
    bool spot = s.market >= 0 && s.market < marketCount && marketTable[s.market].spot;
    int decimals = (spot ? 8 : 6) - decimalsOfStep(s.step);
    if (decimals < 0) decimals = 0;
    double m = pow10Table[decimals];
    v = std::round(v * m) / m;
    return fmtFixed(v, 1e-8);
}

std::wstring toWide(std::string_view s) {
    std::wstring w;
    w.reserve(s.size());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            w += wchar_t(b0);
            ++i;
            continue;
        }
        // Lead byte: sequence length, initial bits and the allowed range of the
        // second byte (excludes overlongs, surrogates and values past U+10FFFF).
        size_t len;
        uint32_t cp;
        unsigned lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2, cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3, cp = b0 & 0x0F;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4, cp = b0 & 0x07;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            w += wchar_t(0xFFFD);
            ++i;
            continue;
        }
        size_t j = 1;
        for (; j < len && i + j < n; ++j) {
            const unsigned b = static_cast<unsigned char>(s[i + j]);
            const unsigned l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
            if (b < l || b > h) break;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (j < len) {
            // one U+FFFD for the longest valid-looking start of a sequence
            w += wchar_t(0xFFFD);
            i += j;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            w += wchar_t(0xD800 + (cp >> 10));
            w += wchar_t(0xDC00 + (cp & 0x3FF));
        } else {
            w += wchar_t(cp);
        }
        i += len;
    }
    return w;
}

std::string toUtf8(std::wstring_view w) {
    std::string s;
    s.reserve(w.size());
    const size_t n = w.size();
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp = static_cast<uint32_t>(w[i]);
        if (sizeof(wchar_t) == 2) cp &= 0xFFFF;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n) {
            uint32_t lo = static_cast<uint32_t>(w[i + 1]);
            if (sizeof(wchar_t) == 2) lo &= 0xFFFF;
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            }
        }
        // lone surrogates (and, in 32-bit wchar_t, values past U+10FFFF)
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
        if (cp < 0x80) {
            s += char(cp);
        } else if (cp < 0x800) {
            s += char(0xC0 | (cp >> 6));
            s += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += char(0xE0 | (cp >> 12));
            s += char(0x80 | ((cp >> 6) & 0x3F));
            s += char(0x80 | (cp & 0x3F));
        } else {
            s += char(0xF0 | (cp >> 18));
            s += char(0x80 | ((cp >> 12) & 0x3F));
            s += char(0x80 | ((cp >> 6) & 0x3F));
            s += char(0x80 | (cp & 0x3F));
        }
    }
    return s;
}

std::vector<std::string> splitUpper(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    auto flush = [&] {
        if (word.empty()) return;
        for (char& ch : word)
            if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
        out.push_back(std::move(word));
        word.clear();
    };
    for (char ch : text) {
        if (ch == '\t' || ch == ' ' || ch == ',' || ch == ';' || ch == '=')
            flush();
        else
            word += ch;
    }
    flush();
    return out;
}

std::string fileSafe(std::string_view text) {
    std::string r(text);
    for (char& ch : r) {
        bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                    ch == '-' || ch == '.';
        if (!keep) ch = '-';
    }
    return r;
}

bool listHasUpper(const std::vector<std::string>& list, std::string_view text) {
    std::string up(text);
    for (char& ch : up)
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
    for (const std::string& e : list)
        if (e == up) return true;
    return false;
}
