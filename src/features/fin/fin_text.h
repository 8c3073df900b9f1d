// The text of the PnL statement's files: numbers as they are written (doubles
// with 15 significant digits in general notation, what printf's "%.15g"
// writes in the "C" locale, NaN as "nan"; integers in decimal), lines of a
// tag and separated fields ending in CR LF, and the reading of lines and
// numbers back. Any thread.
#pragma once
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

void appendNum(std::string& out, double v);
void appendInt(std::string& out, std::int64_t v);

// A name or currency of finance.txt: tabs and line breaks written as blanks,
// an empty text as "-".
struct Dashed {
    std::string_view text;
};

inline void appendField(std::string& out, std::string_view text) { out += text; }
inline void appendField(std::string& out, const std::string& text) { out += text; }
inline void appendField(std::string& out, const char* text) { out += text; }
void appendField(std::string& out, Dashed text);
inline void appendField(std::string& out, double v) { appendNum(out, v); }
// Flags as 0 or 1, other integers in decimal.
template <class I, std::enable_if_t<std::is_integral_v<I>, int> = 0>
void appendField(std::string& out, I v) {
    if constexpr (std::is_same_v<I, bool>)
        out += v ? '1' : '0';
    else
        appendInt(out, static_cast<std::int64_t>(v));
}

// The tag, then each field after the separator, then CR LF.
template <class... F>
void appendLine(std::string& out, char separator, std::string_view tag, const F&... fields) {
    out += tag;
    ((out += separator, appendField(out, fields)), ...);
    out += "\r\n";
}

// Every line of the text without its end (LF, or CR LF); a last line without
// an end too.
template <class Fn>
void forEachLine(std::string_view text, Fn&& fn) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        fn(line);
    }
}

// A number at the start of the text ("nan" and "inf" too); with `whole`, only
// when nothing follows it. False leaves v as it was.
template <class T>
bool readNumber(std::string_view s, T& v, bool whole) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && (!whole || r.ptr == s.data() + s.size());
}
