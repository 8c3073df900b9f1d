#include "core/texts.h"

#include <cstdio>
#include <ctime>

#include "core/format.h"

std::wstring fileTimeText(int64_t msSince1970) {
    if (msSince1970 == 0) return L"\u2014";
    std::time_t secs = static_cast<std::time_t>(msSince1970 / 1000);
    std::tm tm{};
#ifdef _WIN32
    if (localtime_s(&tm, &secs) != 0) return L"\u2014";
#else
    if (!localtime_r(&secs, &tm)) return L"\u2014";
#endif
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d.%02d %02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_hour, tm.tm_min);
    return std::wstring(buf, buf + std::char_traits<char>::length(buf));
}

std::string utf8Cut(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t n = limit;
    // text[n] is the first byte left out; back up until it starts a character.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return std::string(text.substr(0, n));
}

std::string upper(std::wstring_view text) { return asciiUpper(toUtf8(text)); }

std::string asciiUpper(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string asciiLower(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::wstring volText(double v) {
    if (v < 1000) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.0f", v);
        return std::wstring(buf, buf + std::char_traits<char>::length(buf));
    }
    return shortNum(v);
}

std::wstring keyMarketW(std::string_view key) {
    const auto colon = key.find(':');
    return toWide(colon == std::string_view::npos ? key : key.substr(0, colon));
}

std::wstring keySymbolW(std::string_view key) {
    const auto colon = key.find(':');
    return toWide(fileSafe(colon == std::string_view::npos ? key : key.substr(colon + 1)));
}

std::string marketNameU8(Exch e) { return toUtf8(marketName(e)); }

std::string numStr(double v) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.8f", v);
    std::string s = buf;
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s;
}

std::string flatLine(std::string text) {
    for (auto& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}
