#include "venues/json_body.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/json.h"
#include "net/req_text.h"

BodyText::BodyText() : text_(takeSpareText()) {
    if (text_.capacity() < 256) text_.reserve(256);
    text_.append("{}", 2);
}

BodyText::~BodyText() { keepSpareText(std::move(text_)); }

std::pair<std::size_t, std::size_t> BodyText::find(std::string_view key) const {
    // A separator and a quote never meet inside a written string (its quotes
    // are escaped), so ,"key": and {"key": begin fields only.
    for (std::size_t at = 0; (at = text_.find(key, at)) != std::string::npos; at += key.size()) {
        const std::size_t end = at + key.size();
        if (at < 2 || text_[at - 1] != '"' || (text_[at - 2] != ',' && text_[at - 2] != '{')) continue;
        if (end + 1 >= text_.size() || text_[end] != '"' || text_[end + 1] != ':') continue;
        std::size_t v = end + 2;
        if (v < text_.size() && text_[v] == '"') {
            for (++v; v < text_.size() && text_[v] != '"'; ++v)
                if (text_[v] == '\\') ++v;
            ++v;
        } else {
            while (v < text_.size() && text_[v] != ',' && text_[v] != '}') ++v;
        }
        return {at - 2, v};
    }
    return {std::string::npos, std::string::npos};
}

bool BodyText::has(std::string_view key) const {
    if (overflow_) return find(key).first != std::string::npos;
    for (int i = 0; i < keyCount_; ++i)
        if (keys_[i].view() == key) return true;
    return false;
}

namespace {

// The bytes a JSON string holds as they stand (as jsonQuoteTo writes them):
// all but control bytes, the quote and the backslash.
constexpr std::array<bool, 256> jsonPlainTable() {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = c >= 0x20 && c != '"' && c != '\\';
    return t;
}
constexpr std::array<bool, 256> jsonPlain = jsonPlainTable();

// Whether any of the eight bytes of a word is a control byte, a quote or a
// backslash (each test is exact: no byte is taken for one it is not).
inline bool escapeIn(std::uint64_t x) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const std::uint64_t quote = x ^ (ones * '"'), slash = x ^ (ones * '\\');
    return (((x - ones * 0x20) & ~x) | ((quote - ones) & ~quote) | ((slash - ones) & ~slash)) & highs;
}

// Words of a text read eight bytes at a time, the last one overlapping the
// one before; texts of four to seven bytes as two overlapping halves.
bool plainJson(std::string_view text) {
    const char* p = text.data();
    const std::size_t n = text.size();
    if (n >= 8) {
        bool escape = false;
        std::uint64_t w;
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            std::memcpy(&w, p + i, 8);
            escape |= escapeIn(w);
        }
        std::memcpy(&w, p + n - 8, 8);
        return !(escape || escapeIn(w));
    }
    if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        return !escapeIn(std::uint64_t(a) << 32 | b);
    }
    bool plain = true;
    for (std::size_t i = 0; i < n; ++i) plain &= jsonPlain[static_cast<unsigned char>(p[i])];
    return plain;
}

// Copies a text of a field and returns its end: keys and values are a few
// bytes long, copied by two overlapping moves instead of a call.
inline char* put(char* o, std::string_view text) {
    const char* p = text.data();
    const std::size_t n = text.size();
    if (n >= 8 && n <= 16) {
        std::uint64_t a, b;
        std::memcpy(&a, p, 8);
        std::memcpy(&b, p + n - 8, 8);
        std::memcpy(o, &a, 8);
        std::memcpy(o + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
        std::uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        std::memcpy(o, &a, 4);
        std::memcpy(o + n - 4, &b, 4);
    } else if (n < 4) {
        for (std::size_t i = 0; i < n; ++i) o[i] = p[i];
    } else {
        std::memcpy(o, p, n);
    }
    return o + n;
}

}  // namespace

inline char* BodyText::append(std::string_view key, std::size_t room) {
    if (keyCount_ < keyRoom)
        keys_[keyCount_++] = {key.data(), key.size()};
    else
        overflow_ = true;
    const std::size_t at = text_.size() - 1;   // the closing brace
    const bool first = at == 1;
    text_.resize(at + !first + key.size() + 3 + room);
    char* o = text_.data() + at;
    if (!first) *o++ = ',';
    *o++ = '"';
    o = put(o, key);
    *o++ = '"';
    *o++ = ':';
    return o;
}

void BodyText::appendRaw(std::string_view key, std::string_view json) {
    char* o = append(key, json.size() + 1);
    std::memcpy(o, json.data(), json.size());
    o[json.size()] = '}';
}

void BodyText::appendText(std::string_view key, std::string_view value) {
    if (!plainJson(value)) {
        append(key, 0);
        jsonQuoteTo(text_, value);
        text_ += '}';
        return;
    }
    char* o = append(key, value.size() + 3);
    *o++ = '"';
    o = put(o, value);
    o[0] = '"';
    o[1] = '}';
}

void BodyText::raw(std::string_view key, std::string_view json) {
    const auto [from, to] = has(key) ? find(key) : std::pair<std::size_t, std::size_t>{std::string::npos, 0};
    if (from != std::string::npos) {
        const std::size_t value = from + key.size() + 4;
        text_.replace(value, to - value, json);
        return;
    }
    appendRaw(key, json);
}

void BodyText::text(std::string_view key, std::string_view value) {
    if (has(key)) {
        raw(key, jsonQuote(value));
        return;
    }
    appendText(key, value);
}

void BodyText::erase(std::string_view key) {
    if (!has(key)) return;
    const auto [from, to] = find(key);
    if (from == std::string::npos) return;
    if (!overflow_) {
        int i = 0;
        while (keys_[i].view() != key) ++i;
        for (; i + 1 < keyCount_; ++i) keys_[i] = keys_[i + 1];
        --keyCount_;
    }
    // The first field leaves its brace and takes the comma after it instead.
    if (text_[from] == '{')
        text_.erase(from + 1, to - from - (to < text_.size() && text_[to] == ',' ? 0 : 1));
    else
        text_.erase(from, to - from);
}

void BodyText::add(std::string_view key, std::string_view value) { appendText(key, value); }

void BodyText::add(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
    // Each field is ,"key":"value" (the body's first without its comma);
    // a value to escape, or more keys than room, goes field by field.
    std::size_t room = 0;
    bool plain = keyCount_ + fields.size() <= keyRoom;
    for (const auto& [key, value] : fields) {
        room += key.size() + value.size() + 6;
        plain &= plainJson(value);
    }
    if (!plain || fields.size() == 0) {
        for (const auto& [key, value] : fields) appendText(key, value);
        return;
    }
    const std::size_t at = text_.size() - 1;   // the closing brace
    bool first = at == 1;
    text_.resize(at + room - (first ? 1 : 0) + 1);
    char* o = text_.data() + at;
    for (const auto& [key, value] : fields) {
        keys_[keyCount_++] = {key.data(), key.size()};
        if (!first) *o++ = ',';
        first = false;
        *o++ = '"';
        o = put(o, key);
        o[0] = '"';
        o[1] = ':';
        o[2] = '"';
        o = put(o + 3, value);
        *o++ = '"';
    }
    *o = '}';
}

void BodyText::addRaw(std::string_view key, std::string_view json) { appendRaw(key, json); }
