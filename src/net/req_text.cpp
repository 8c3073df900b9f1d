#include "net/req_text.h"

#include <atomic>
#include <charconv>
#include <cstring>
#include <vector>

#include "core/json.h"
#include "net/clock.h"
#include "net/hash.h"

namespace {

// The spares: each of the first threads that write requests keeps a few of
// its own, which only it reads and writes; the rest are shared. A thread
// finds its own by an index of its thread_local storage, which (as the
// project keeps its thread_locals) has no destructor: a thread_local with
// one can crash a MinGW program when its thread ends. A thread's own spares
// stay where they are when it ends (reached from the table, so never a
// leak); once the table is used up, later threads take only shared ones.
// Each shared spare has a slot of its own that a thread claims with one
// atomic step (empty or full to busy), fills or empties, and hands back (to
// full or empty): no lock, and a slot that another thread holds is passed
// over.
constexpr std::size_t spareTexts = 32;
constexpr std::size_t spareHeaders = 8;
constexpr std::size_t spareRoom = 4096;
constexpr std::size_t spareStartRoom = 256;
constexpr int ownSpareThreads = 64;
constexpr int ownTexts = 6;
constexpr int ownHeaders = 2;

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

// A few spares of one thread, kept as a stack.
template <class T, int n>
struct OwnSpares {
    T items[n];
    int count = 0;
    bool take(T& out) {
        if (count == 0) return false;
        out = std::move(items[--count]);
        return true;
    }
    bool keep(T&& in) {
        if (count == n) return false;
        items[count++] = std::move(in);
        return true;
    }
};

struct ThreadSpares {
    OwnSpares<std::string, ownTexts> texts;
    OwnSpares<HttpHeaders, ownHeaders> headers;
};

struct Spares {
    SpareSlots<std::string, spareTexts> texts;
    SpareSlots<HttpHeaders, spareHeaders> headers;
    ThreadSpares own[ownSpareThreads];
    std::atomic<int> ownTaken{0};
};

Spares& spares() {
    static Spares* s = new Spares;   // kept to the end: requests run until the process ends
    return *s;
}

// This thread's own spares: its place in the table, taken on its first
// request (-1: none yet; ownSpareThreads: the table was full).
thread_local int ownSparesAt = -1;

ThreadSpares* ownSpares() {
    int at = ownSparesAt;
    if (at < 0) {
        at = spares().ownTaken.fetch_add(1, std::memory_order_relaxed);
        if (at >= ownSpareThreads) at = ownSpareThreads;
        ownSparesAt = at;
    }
    return at < ownSpareThreads ? &spares().own[at] : nullptr;
}

bool takeText(std::string& out) {
    ThreadSpares* own = ownSpares();
    return (own && own->texts.take(out)) || spares().texts.take(out);
}

void keepText(std::string&& in) {
    ThreadSpares* own = ownSpares();
    if (!own || !own->texts.keep(std::move(in))) spares().texts.keep(std::move(in));
}

bool takeHeaders(HttpHeaders& out) {
    ThreadSpares* own = ownSpares();
    return (own && own->headers.take(out)) || spares().headers.take(out);
}

void keepHeaders(HttpHeaders&& in) {
    ThreadSpares* own = ownSpares();
    if (!own || !own->headers.keep(std::move(in))) spares().headers.keep(std::move(in));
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
    s_.resize(n_ + n + step);
}

std::string takeSpareText() {
    std::string out;
    if (takeText(out))
        out.clear();
    else
        out.reserve(spareStartRoom);   // room enough for most requests, so that it is kept after
    return out;
}

std::string takeSpareRoom() {
    std::string out;
    if (!takeText(out)) out.resize(spareStartRoom);
    return out;
}

void keepSpareText(std::string&& text) {
    // A text moved away leaves no room worth keeping.
    if (text.capacity() < 64 || text.capacity() > spareRoom) return;
    keepText(std::move(text));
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
    takeHeaders(h_);
    h_.resize(headers.size());
    std::size_t i = 0;
    for (const auto& [name, value] : headers) {
        h_[i].first.assign(name.data(), name.size());
        h_[i].second.assign(value.data(), value.size());
        ++i;
    }
}

ReqHeaders::~ReqHeaders() { keepHeaders(std::move(h_)); }
