// Request texts written into buffers the thread reuses. A connector writes a
// URL, a query, a body, a text to sign and the headers on every order; each
// of these takes a buffer from the thread's spares when it is made and gives
// it back when it goes, so a request allocates nothing once its thread has
// sent a few. One that is made while the spares are out (a request inside a
// request: a clock check, a retry) gets a new buffer. Objects are used by the
// thread that made them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http.h"

// A buffer from the thread's spares (empty, its room kept), and one given
// back to them; a buffer grown past a few requests' size is let go.
std::string takeSpareText();
void keepSpareText(std::string&& text);

class ReqText {
public:
    ReqText() : s_(takeSpareText()) {}
    ~ReqText() { keepSpareText(std::move(s_)); }
    ReqText(const ReqText&) = delete;
    ReqText& operator=(const ReqText&) = delete;

    ReqText& add(std::string_view s) {
        s_.append(s.data(), s.size());
        return *this;
    }
    ReqText& add(char c) {
        s_.push_back(c);
        return *this;
    }
    // Decimal digits, "-" before a negative number.
    ReqText& addInt(std::int64_t v);
    // Letters, digits and "-._~" as they stand, every other byte "%XX" (urlEncode).
    ReqText& addEncoded(std::string_view s);
    // "k=v&k=v" of the pairs as queryString writes it (values encoded,
    // pairs with an empty value left out).
    ReqText& addQuery(const std::vector<std::pair<std::string, std::string>>& pairs);
    // Lower-case hex, and RFC 4648 Base64 with "=" padding, of n bytes.
    ReqText& addHex(const std::uint8_t* p, std::size_t n);
    ReqText& addBase64(const std::uint8_t* p, std::size_t n);
    void clear() { s_.clear(); }
    // Room for n more bytes, so that a long text grows once.
    void reserve(std::size_t n) { s_.reserve(s_.size() + n); }
    // The text itself, for a caller that keeps it; the object is left empty
    // (and gives the thread no buffer back).
    std::string take();

    std::size_t size() const { return s_.size(); }
    std::string_view view() const { return s_; }
    const std::string& str() const { return s_; }

private:
    std::string s_;
};

// The headers of a request, their names and values written into the
// thread's spare list (its strings keep their room).
class ReqHeaders {
public:
    ReqHeaders(std::initializer_list<std::pair<std::string_view, std::string_view>> headers);
    ~ReqHeaders();
    ReqHeaders(const ReqHeaders&) = delete;
    ReqHeaders& operator=(const ReqHeaders&) = delete;
    const HttpHeaders& list() const { return h_; }

private:
    HttpHeaders h_;
};
