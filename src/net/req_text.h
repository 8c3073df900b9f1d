// Request texts written into reused buffers. A connector writes a URL, a
// query, a body, a text to sign and the headers on every order; each of these
// takes a buffer from the spares when it is made and gives it back when it
// goes, so a request allocates nothing once a few have been sent. One that is
// made while the spares are out (many requests at once, a request inside a
// request) gets a new buffer. Objects are used by the thread that made them.
#pragma once
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http.h"

// A buffer from the spares (empty, its room kept), and one given
// back to them; a buffer grown past a few requests' size is let go.
std::string takeSpareText();
void keepSpareText(std::string&& text);
// A buffer from the spares as it was given back, its old bytes left in it
// as room that a writer that counts its own length writes over.
std::string takeSpareRoom();

// A request's parameters as views of texts that outlive the request: name
// and value in send order, as a connector writes them in its call
// ({{"symbol", s.symbol}, {"price", text}}) without a copy of either.
using ReqParam = std::pair<std::string_view, std::string_view>;
class ReqParams {
public:
    ReqParams() = default;
    ReqParams(std::initializer_list<ReqParam> list) : p_(list.begin()), n_(list.size()) {}
    ReqParams(const ReqParam* p, std::size_t n) : p_(p), n_(n) {}
    const ReqParam* begin() const { return p_; }
    const ReqParam* end() const { return p_ + n_; }
    std::size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }

private:
    const ReqParam* p_ = nullptr;
    std::size_t n_ = 0;
};

// The views of a list of owned pairs, for a caller that keeps them in strings:
// a short list in place, a long one in a vector.
class ReqParamViews {
public:
    explicit ReqParamViews(const std::vector<std::pair<std::string, std::string>>& pairs);
    ReqParamViews(const ReqParamViews&) = delete;
    ReqParamViews& operator=(const ReqParamViews&) = delete;
    operator ReqParams() const { return {data_, n_}; }

private:
    static constexpr std::size_t room = 16;
    ReqParam small_[room];
    std::vector<ReqParam> more_;
    const ReqParam* data_ = small_;
    std::size_t n_ = 0;
};

class ReqText {
public:
    ReqText() : s_(takeSpareRoom()) {}
    ~ReqText() { keepSpareText(std::move(s_)); }
    ReqText(const ReqText&) = delete;
    ReqText& operator=(const ReqText&) = delete;

    ReqText& add(std::string_view s) {
        if (!s.empty()) {
            std::memcpy(tail(s.size()), s.data(), s.size());
            n_ += s.size();
        }
        return *this;
    }
    ReqText& add(char c) {
        *tail(1) = c;
        ++n_;
        return *this;
    }
    // Decimal digits, "-" before a negative number.
    ReqText& addInt(std::int64_t v);
    // Letters, digits and "-._~" as they stand, every other byte "%XX" (urlEncode).
    ReqText& addEncoded(std::string_view s);
    // "k=v&k=v" of the pairs as queryString writes it (values encoded,
    // pairs with an empty value left out).
    ReqText& addQuery(const std::vector<std::pair<std::string, std::string>>& pairs);
    ReqText& addQuery(ReqParams pairs);
    // The text as a JSON string, quotes included (J::dump's escapes).
    ReqText& addQuoted(std::string_view s);
    // Lower-case hex, and RFC 4648 Base64 with "=" padding, of n bytes.
    ReqText& addHex(const std::uint8_t* p, std::size_t n);
    ReqText& addBase64(const std::uint8_t* p, std::size_t n);
    void clear() { n_ = 0; }
    // Room for n more bytes, so that a long text grows once.
    void reserve(std::size_t n) { tail(n); }
    // The text itself, for a caller that keeps it; the object is left empty
    // (and gives the spares no buffer back).
    std::string take();

    std::size_t size() const { return n_; }
    std::string_view view() const { return {s_.data(), n_}; }
    const std::string& str() const {
        if (s_.size() != n_) s_.resize(n_);
        return s_;
    }

    // Where n more bytes go (room made for them); the caller writes them
    // and counts them with wrote().
    char* tail(std::size_t n) {
        if (s_.size() - n_ < n) grow(n);
        return s_.data() + n_;
    }
    void wrote(std::size_t n) { n_ += n; }

private:
    void grow(std::size_t n);
    // The buffer: the text is its first n_ bytes, what follows is room
    // (the buffer is its text alone once str() gave it out).
    mutable std::string s_;
    std::size_t n_ = 0;
};

// A number's decimal digits ("-" before a negative one) kept on the stack:
// for a timestamp, a nonce or a count that a request takes as a view.
class IntText {
public:
    explicit IntText(std::int64_t v) : n_(static_cast<std::size_t>(std::to_chars(d_, d_ + sizeof d_, v).ptr - d_)) {}
    std::string_view view() const { return {d_, n_}; }
    operator std::string_view() const { return view(); }

private:
    char d_[20];
    std::size_t n_;
};

class HmacSha256;

// The query of the pairs (as addQuery writes it), then "&" and extra when
// both are there, then "&signature=" and the hex HMAC of that query,
// appended to out: the query is signed where it lies.
void addSignedQuery(ReqText& out, const std::vector<std::pair<std::string, std::string>>& pairs,
                    std::string_view extra, const HmacSha256& signer);
void addSignedQuery(ReqText& out, ReqParams pairs, std::string_view extra, const HmacSha256& signer);

// The headers of a request, their names and values written into the
// spare list (its strings keep their room).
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
