#include "net/req_text.h"

#include <array>
#include <charconv>
#include <vector>

#include "net/clock.h"
#include "net/hash.h"

namespace {

// A request holds a few texts at once (URL, body, signed text, timestamp).
constexpr std::size_t spareCount = 8;
constexpr std::size_t spareRoom = 4096;

struct Spares {
    std::vector<std::string> texts;
    std::vector<HttpHeaders> headers;
    Spares() {
        texts.reserve(spareCount);
        headers.reserve(spareCount);
    }
};
thread_local Spares spares;

// The bytes urlEncode leaves as they stand: letters, digits and "-._~".
constexpr std::array<bool, 256> unreservedTable() {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~';
    return t;
}
constexpr std::array<bool, 256> unreserved = unreservedTable();

}  // namespace

std::string takeSpareText() {
    std::vector<std::string>& t = spares.texts;
    if (t.empty()) {
        std::string fresh;
        fresh.reserve(256);
        return fresh;
    }
    std::string out = std::move(t.back());
    t.pop_back();
    out.clear();
    return out;
}

void keepSpareText(std::string&& text) {
    std::vector<std::string>& t = spares.texts;
    // A text moved away leaves no room worth keeping.
    if (text.capacity() < 64) return;
    if (t.size() < spareCount && text.capacity() <= spareRoom) t.push_back(std::move(text));
}

ReqText& ReqText::addInt(std::int64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    s_.append(buf, r.ptr);
    return *this;
}

ReqText& ReqText::addEncoded(std::string_view s) {
    urlEncodeTo(s_, s);
    return *this;
}

ReqText& ReqText::addQuery(const std::vector<std::pair<std::string, std::string>>& pairs) {
    bool first = true;
    for (const auto& [k, v] : pairs) {
        if (v.empty()) continue;
        if (!first) s_.push_back('&');
        first = false;
        s_.append(k);
        s_.push_back('=');
        // Symbols, sides and numbers need no escape: they go as they are.
        bool plain = true;
        for (const char c : v) plain &= unreserved[static_cast<unsigned char>(c)];
        if (plain)
            s_.append(v);
        else
            urlEncodeTo(s_, v);
    }
    return *this;
}

ReqText& ReqText::addHex(const std::uint8_t* p, std::size_t n) {
    const std::size_t at = s_.size();
    s_.resize(at + 2 * n);
    hexInto(s_.data() + at, p, n);
    return *this;
}

ReqText& ReqText::addBase64(const std::uint8_t* p, std::size_t n) {
    const std::size_t at = s_.size();
    s_.resize(at + (n + 2) / 3 * 4);
    base64Into(s_.data() + at, p, n);
    return *this;
}

ReqHeaders::ReqHeaders(std::initializer_list<std::pair<std::string_view, std::string_view>> headers) {
    std::vector<HttpHeaders>& list = spares.headers;
    if (!list.empty()) {
        h_ = std::move(list.back());
        list.pop_back();
    }
    h_.resize(headers.size());
    std::size_t i = 0;
    for (const auto& [name, value] : headers) {
        h_[i].first.assign(name.data(), name.size());
        h_[i].second.assign(value.data(), value.size());
        ++i;
    }
}

ReqHeaders::~ReqHeaders() {
    std::vector<HttpHeaders>& list = spares.headers;
    if (list.size() < spareCount) list.push_back(std::move(h_));
}
