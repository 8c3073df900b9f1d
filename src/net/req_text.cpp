#include "net/req_text.h"

#include <charconv>
#include <cstring>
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


}  // namespace

std::string ReqText::take() {
    std::string out = std::move(s_);
    s_ = std::string();
    return out;
}

std::string takeSpareText() {
    std::vector<std::string>& t = spares.texts;
    if (t.empty()) return {};   // its first text gives it the room it needs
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
    // Written in one pass into the longest room it may take, then cut to
    // its length.
    std::size_t room = 0;
    for (const auto& [k, v] : pairs) room += k.size() + 2 + 3 * v.size();
    const std::size_t at = s_.size();
    s_.resize(at + room);
    char* const from = s_.data() + at;
    char* out = from;
    for (const auto& [k, v] : pairs) {
        if (v.empty()) continue;
        if (out != from) *out++ = '&';
        std::memcpy(out, k.data(), k.size());
        out += k.size();
        *out++ = '=';
        out = urlEncodeInto(out, v);
    }
    s_.resize(at + static_cast<std::size_t>(out - from));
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
