#include "net/req_text.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <vector>

#include "core/json.h"
#include "net/clock.h"
#include "net/hash.h"

namespace {

// The spares are shared by every thread. They are not kept per thread: a
// thread_local with a destructor can crash a MinGW program when its thread
// ends (the project keeps its thread_locals trivially destructible). Each
// spare has a slot of its own that a thread claims with one atomic step
// (empty or full to busy), fills or empties, and hands back (to full or
// empty): no lock, and a slot that another thread holds is passed over.
constexpr std::size_t spareTexts = 32;
constexpr std::size_t spareHeaders = 8;
constexpr std::size_t spareRoom = 4096;
constexpr std::size_t spareStartRoom = 256;

enum SlotState : int { slotEmpty, slotBusy, slotFull };

template <class T, std::size_t n>
class SpareSlots {
public:
    // A spare, moved out into `out`; false when none is there.
    bool take(T& out) {
        for (Slot& s : slots_) {
            int full = slotFull;
            if (s.state.load(std::memory_order_relaxed) != slotFull ||
                !s.state.compare_exchange_strong(full, slotBusy, std::memory_order_acquire))
                continue;
            out = std::move(s.value);
            s.state.store(slotEmpty, std::memory_order_release);
            return true;
        }
        return false;
    }
    // Keeps `in` in a free slot; left as it is when every slot is taken.
    void keep(T&& in) {
        for (Slot& s : slots_) {
            int empty = slotEmpty;
            if (s.state.load(std::memory_order_relaxed) != slotEmpty ||
                !s.state.compare_exchange_strong(empty, slotBusy, std::memory_order_acquire))
                continue;
            s.value = std::move(in);
            s.state.store(slotFull, std::memory_order_release);
            return;
        }
    }

private:
    struct Slot {
        std::atomic<int> state{slotEmpty};
        T value;
    };
    Slot slots_[n];
};

struct Spares {
    SpareSlots<std::string, spareTexts> texts;
    SpareSlots<HttpHeaders, spareHeaders> headers;
};

Spares& spares() {
    static Spares* s = new Spares;   // kept to the end: requests run until the process ends
    return *s;
}

}  // namespace

std::string ReqText::take() {
    s_.resize(n_);
    std::string out = std::move(s_);
    s_ = std::string();
    n_ = 0;
    return out;
}

void ReqText::grow(std::size_t n) {
    // The room grows a step at a time: its bytes are set once each.
    constexpr std::size_t step = 256;
    std::size_t want = n_ + n + step;
    if (want < s_.capacity()) want = std::min(s_.capacity(), n_ + n + 4 * step);
    s_.resize(want);
}

std::string takeSpareText() {
    std::string out;
    if (spares().texts.take(out))
        out.clear();
    else
        out.reserve(spareStartRoom);   // room enough for most requests, so that it is kept after
    return out;
}

void keepSpareText(std::string&& text) {
    // A text moved away leaves no room worth keeping.
    if (text.capacity() < 64 || text.capacity() > spareRoom) return;
    spares().texts.keep(std::move(text));
}

ReqText& ReqText::addInt(std::int64_t v) {
    char* const at = tail(24);
    n_ += static_cast<std::size_t>(std::to_chars(at, at + 24, v).ptr - at);
    return *this;
}

ReqText& ReqText::addEncoded(std::string_view s) {
    char* const at = tail(3 * s.size());
    n_ += static_cast<std::size_t>(urlEncodeInto(at, s) - at);
    return *this;
}

namespace {

// addQuery of any list of pairs whose members read as text views.
template <class Pairs>
void writeQuery(ReqText& s, const Pairs& pairs) {
    // Written in one pass into the longest room it may take.
    std::size_t room = 0;
    for (const auto& [k, v] : pairs) room += k.size() + 2 + 3 * v.size();
    char* const from = s.tail(room);
    char* out = from;
    for (const auto& [k, v] : pairs) {
        if (v.empty()) continue;
        if (out != from) *out++ = '&';
        std::memcpy(out, k.data(), k.size());
        out += k.size();
        *out++ = '=';
        out = urlEncodeInto(out, v);
    }
    s.wrote(static_cast<std::size_t>(out - from));
}

template <class Pairs>
void writeSignedQuery(ReqText& out, const Pairs& pairs, std::string_view extra, const HmacSha256& signer) {
    constexpr std::string_view signatureKey = "&signature=";
    std::size_t room = extra.size() + 1 + signatureKey.size() + 64;
    for (const auto& [k, v] : pairs) room += k.size() + 2 + 3 * v.size();
    out.reserve(room);   // one growth at most: the view signed below stays put
    const std::size_t from = out.size();
    out.addQuery(pairs);
    if (!extra.empty()) {
        if (out.size() != from) out.add('&');
        out.add(extra);
    }
    std::uint8_t mac[32];
    signer.mac(out.view().data() + from, out.size() - from, mac);
    out.add(signatureKey).addHex(mac, sizeof mac);
}

// Whether any of the eight bytes of a word is a control byte, a quote or a
// backslash (each test is exact: no byte is taken for one it is not).
inline bool escapeIn(std::uint64_t x) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const std::uint64_t quote = x ^ (ones * '"'), slash = x ^ (ones * '\\');
    return (((x - ones * 0x20) & ~x) | ((quote - ones) & ~quote) | ((slash - ones) & ~slash)) & highs;
}

// A text a JSON string holds as it stands (jsonQuoteTo escapes none of its
// bytes), read eight bytes at a time.
bool plainJsonText(std::string_view s) {
    const char* p = s.data();
    const std::size_t n = s.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (escapeIn(w)) return false;
    }
    for (; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || c == '"' || c == '\\') return false;
    }
    return true;
}

}  // namespace

ReqParamViews::ReqParamViews(const std::vector<std::pair<std::string, std::string>>& pairs) : n_(pairs.size()) {
    ReqParam* to = small_;
    if (n_ > room) {
        more_.resize(n_);
        to = more_.data();
        data_ = to;
    }
    for (const auto& [k, v] : pairs) *to++ = {k, v};
}

ReqText& ReqText::addQuery(const std::vector<std::pair<std::string, std::string>>& pairs) {
    writeQuery(*this, pairs);
    return *this;
}

ReqText& ReqText::addQuery(ReqParams pairs) {
    writeQuery(*this, pairs);
    return *this;
}

ReqText& ReqText::addQuoted(std::string_view s) {
    // Most texts need no escape: written in one move between their quotes.
    if (!plainJsonText(s)) {
        const std::string quoted = jsonQuote(s);
        return add(quoted);
    }
    char* o = tail(s.size() + 2);
    *o++ = '"';
    std::memcpy(o, s.data(), s.size());
    o[s.size()] = '"';
    n_ += s.size() + 2;
    return *this;
}

ReqText& ReqText::addHex(const std::uint8_t* p, std::size_t n) {
    hexInto(tail(2 * n), p, n);
    n_ += 2 * n;
    return *this;
}

ReqText& ReqText::addBase64(const std::uint8_t* p, std::size_t n) {
    const std::size_t len = (n + 2) / 3 * 4;
    base64Into(tail(len), p, n);
    n_ += len;
    return *this;
}

void addSignedQuery(ReqText& out, const std::vector<std::pair<std::string, std::string>>& pairs,
                    std::string_view extra, const HmacSha256& signer) {
    writeSignedQuery(out, pairs, extra, signer);
}

void addSignedQuery(ReqText& out, ReqParams pairs, std::string_view extra, const HmacSha256& signer) {
    writeSignedQuery(out, pairs, extra, signer);
}

ReqHeaders::ReqHeaders(std::initializer_list<std::pair<std::string_view, std::string_view>> headers) {
    spares().headers.take(h_);
    h_.resize(headers.size());
    std::size_t i = 0;
    for (const auto& [name, value] : headers) {
        h_[i].first.assign(name.data(), name.size());
        h_[i].second.assign(value.data(), value.size());
        ++i;
    }
}

ReqHeaders::~ReqHeaders() { spares().headers.keep(std::move(h_)); }
