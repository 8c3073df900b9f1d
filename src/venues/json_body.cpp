#include "venues/json_body.h"

#include <algorithm>

#include "core/json.h"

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
        if (keys_[i] == key) return true;
    return false;
}

void BodyText::append(std::string_view key) {
    if (keyCount_ < keyRoom)
        keys_[keyCount_++] = key;
    else
        overflow_ = true;
    text_.pop_back();
    if (text_.size() > 1) text_ += ',';
    text_ += '"';
    text_.append(key);
    text_ += "\":";
}

void BodyText::raw(std::string_view key, std::string_view json) {
    const auto [from, to] = has(key) ? find(key) : std::pair<std::size_t, std::size_t>{std::string::npos, 0};
    if (from != std::string::npos) {
        const std::size_t value = from + key.size() + 4;
        text_.replace(value, to - value, json);
        return;
    }
    append(key);
    text_.append(json);
    text_ += '}';
}

void BodyText::text(std::string_view key, std::string_view value) {
    if (has(key)) {
        raw(key, jsonQuote(value));
        return;
    }
    append(key);
    jsonQuoteTo(text_, value);
    text_ += '}';
}

void BodyText::erase(std::string_view key) {
    if (!has(key)) return;
    const auto [from, to] = find(key);
    if (from == std::string::npos) return;
    if (!overflow_) {
        int i = 0;
        while (keys_[i] != key) ++i;
        for (; i + 1 < keyCount_; ++i) keys_[i] = keys_[i + 1];
        --keyCount_;
    }
    // The first field leaves its brace and takes the comma after it instead.
    if (text_[from] == '{')
        text_.erase(from + 1, to - from - (to < text_.size() && text_[to] == ',' ? 0 : 1));
    else
        text_.erase(from, to - from);
}

void BodyText::add(std::string_view key, std::string_view value) {
    bool plain = true;   // nothing to escape: the field goes in as one write
    for (const char c : value) plain &= static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\';
    if (!plain || keyCount_ >= keyRoom) {
        append(key);
        jsonQuoteTo(text_, value);
        text_ += '}';
        return;
    }
    keys_[keyCount_++] = key;
    const std::size_t at = text_.size() - 1;   // the closing brace
    const bool first = at == 1;
    text_.resize(at + !first + key.size() + value.size() + 6);
    char* o = text_.data() + at;
    if (!first) *o++ = ',';
    *o++ = '"';
    o = std::copy(key.begin(), key.end(), o);
    *o++ = '"';
    *o++ = ':';
    *o++ = '"';
    o = std::copy(value.begin(), value.end(), o);
    *o++ = '"';
    *o = '}';
}

void BodyText::addRaw(std::string_view key, std::string_view json) {
    append(key);
    text_.append(json);
    text_ += '}';
}
