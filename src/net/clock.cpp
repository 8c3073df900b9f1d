/*
 * Carries REST requests to the exchanges, keeps the computer's clock matched to theirs, reads
 * numbers out of JSON replies and writes the queries and ids that requests need. A request goes
 * through liveErrorOf, which returns the body of a 2xx reply and turns any other reply into a
 * LiveError or an OutcomeUnknown; isRefusal and isClockRefusal later read the type and text of
 * that exception. clockCheck uses the same path to measure an offset, stores it in a shared
 * atomic, and serverNowMs adds it from then on. The jNum readers turn bad values into 0, while the
 * jNeed and jOpt families throw BadNumber on a damaged one. The hooks replace the transport, the
 * wall clock, the pauses and the log.
 */
#include "net/clock.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/json.h"
#include "core/mono_clock.h"
#include "core/symbols.h"
#include "net/exchanges.h"
#include "net/host_limits.h"
#include "net/order_pacer.h"
#include "net/hosts.h"

HookSlot<HttpReply(const std::string&, const std::string&, const HttpHeaders&, const std::string&,
                   const std::string&)>
    restHook;
// Given the host of a request that ended in status 0 or 502; a true result makes liveErrorOf pause
// before it goes on.
std::function<bool(const std::string&)> bridgeTroubleHook;
std::function<void(const std::string&)> clockLogHook;
HookSlot<int64_t()> systemMsHook;
std::function<void(int64_t)> restSleepHook;

// Server time minus local time. 0 means no correction: nothing measured yet, or a difference too
// small to matter.
std::atomic<int64_t> clockOffsetMs{0};
// Local time of the last check that yielded a usable sample; a failed check leaves it alone.
std::atomic<int64_t> clockCheckedAt{0};
std::atomic<bool> clockCheckBusy{false};
std::atomic<int64_t> clockRetryAt{0};

namespace {

std::atomic<uint64_t> orderIdCounter{0};

constexpr int64_t bridgeTroubleSleepMs = 1000;
constexpr int maxGetSends = 3;
// The midpoint estimate can be wrong by up to half the round trip, so a slower sample is dropped:
// at this limit the error may reach 1.5 s.
constexpr int64_t clockMaxRttMs = 3000;
// Smaller differences count as none: an offset of 250 ms is stored as 0, one of 300 ms is kept.
constexpr int64_t clockMinOffsetMs = 300;
constexpr int64_t clockTellChangeMs = 200;
constexpr int64_t secondsEraMs = 1000000000000LL;  // later values are ms, earlier ones seconds

// An entry matches the whole code or the part before a ':'. With the entry "12", the codes "12"
// and "12:x" match but "123" does not. An empty code matches nothing.
bool codeListed(std::span<const char* const> list, std::string_view code) {
    if (code.empty()) return false;
    for (std::string_view entry : list)
        if (code == entry || (code.size() > entry.size() && code.substr(0, entry.size()) == entry &&
                              code[entry.size()] == ':'))
            return true;
    return false;
}

// The order of the tests decides. No answer or a 5xx is Unknown whatever the code says, because
// the request may have been carried out. 429 and 418 are limits for every exchange. Only then do
// the exchange's own lists count, Unknown before RateLimited, and whatever is left is a refusal.
AnswerKind answerIn(const ExchangeDesc* e, int32_t status, std::string_view code) {
    if (status <= 0 || status >= 500) return AnswerKind::Unknown;
    if (status == 429 || status == 418) return AnswerKind::RateLimited;
    if (!e) return AnswerKind::Refused;
    for (int32_t s : e->answers.unknownStatuses)
        if (s == status) return AnswerKind::Unknown;
    if (codeListed(e->answers.unknown, code)) return AnswerKind::Unknown;
    if (codeListed(e->answers.rateLimited, code)) return AnswerKind::RateLimited;
    return AnswerKind::Refused;
}

// The code an error reply names, in the field the exchange puts it in.
std::string replyCode(const J& reply) {
    if (reply.kind != J::objKind) return {};
    // The first field that holds a string or a number ends the search; a null, a boolean, an
    // object or an array is passed over.
    for (const char* k : {"code", "retCode", "label", "err-code", "err_code"}) {
        const J& v = reply.get(k);
        if (v.kind == J::strKind || v.kind == J::numKind) return v.str();
    }
    return {};
}

// Lost connections and gateway failures, where another try may succeed. 500 and 429 are not among
// them. Meant for GET alone, since repeating another method could carry out an order twice.
bool retryableGet(int32_t s) {
    return s == 0 || s == 405 || s == 502 || s == 503 || s == 504 || (s >= 520 && s <= 524);
}

void restSleep(int64_t ms) {
    if (restSleepHook)
        restSleepHook(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The path of an error text names the endpoint, not the query with its signature.
std::string pathOf(const UrlParts& u) { return u.path.substr(0, u.path.find('?')); }

// Integer of a number or of a decimal string with an optional sign; false when none.
bool intOf(const J& v, int64_t& out) {
    if (v.kind == J::numKind) {
        out = v.asInt64();
        return true;
    }
    if (v.kind != J::strKind) return false;
    std::string_view s(v.text);
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    // A lone sign leaves nothing here and is refused. Eighteen digits stay below 10^18, so the sum
    // below cannot overflow int64.
    if (s.empty() || s.size() > 18) return false;
    int64_t x = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        x = x * 10 + (c - '0');
    }
    out = neg ? -x : x;
    return true;
}

// Accepts only a time in milliseconds: 1700000000000 passes, while 1700000000, the same moment in
// seconds, is refused. On false, out is untouched.
bool msTime(const J& v, int64_t& out) {
    int64_t x = 0;
    if (!intOf(v, x) || x <= secondsEraMs) return false;
    out = x;
    return true;
}

// A string read as jNum does; false when it has no numeric prefix.
bool numText(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    // strtod only tells whether the text begins with a number; the value handed out comes from
    // parseNum.
    double probe = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || std::isnan(probe)) return false;
    double v = parseNum(s);
    if (std::isnan(v)) return false;
    out = v;
    return true;
}

}  // namespace

int64_t systemNowMs() {
    int64_t hooked = 0;
    if (systemMsHook.call(hooked)) return hooked;
    using namespace std::chrono;
    return static_cast<int64_t>(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 1000000);
}

int64_t systemCoarseNowMs() {
    int64_t hooked = 0;
    return systemMsHook.call(hooked) ? hooked : coarseWallMs();
}

// The local clock plus the correction of the last successful clockCheck; before one it equals
// systemNowMs.
int64_t serverNowMs() { return systemNowMs() + clockOffsetMs.load(); }

const std::string& jsonContentType() {
    static const std::string type = "application/json";
    return type;
}

// Returns the body of a 2xx reply and throws in every other case. Only a GET is sent again, up to
// maxGetSends times in all. Another method goes out once, because an order whose reply was lost
// may already be at the exchange.
std::string liveErrorOf(const std::string& method, const std::string& url, const HttpHeaders& headers,
                        const std::string& body, const std::string& contentType) {
    HttpReply r;
    // The order limit of the request, looked up when needed: to count it,
    // unless its connector paced it before signing (PacedOrder), or to read
    // the limit headers of its reply.
    const OrderPace* pace = nullptr;
    std::string paceKey;
    const bool get = std::string_view(method) == "GET";
    // Starting as known for a GET keeps pace null throughout, so a GET is neither paced nor
    // matched to an order limit.
    bool paceKnown = get;
    auto findPace = [&] {
        if (paceKnown) return;
        // Set before the lookup, so a request without an order limit is not looked up a second
        // time.
        paceKnown = true;
        const UrlParts to = splitUrl(url);
        pace = orderPaceOf(method, to.host, to.path);
        if (pace) paceKey = orderPaceKey(headers);
    };
    // The limit is needed before sending only when this call has to count the request itself.
    // Otherwise the lookup waits for reply headers; it cannot lead to a late paceSend, as a
    // request that is not a GET never goes round the loop again.
    if (!paceKnown && OrderPacer::instance().enabled() && !orderPacedAhead()) findPace();
    for (int sends = 1;; ++sends) {
        static const std::string noType;
        // A GET without a body is sent with no content type, whatever the caller passed.
        const std::string& ct = body.empty() && get ? noType : contentType;
        if (pace) paceSend(*pace, paceKey);
        r = restHook ? restHook(method, url, headers, body, ct) : HttpReply{};
        if (!r.headers.empty()) {
            findPace();
            noteLimitHeaders(url, pace, paceKey, r.headers, systemNowMs());
        }
        // Moved out: a member of a local is copied by a plain return.
        if (r.status >= 200 && r.status <= 299) return std::move(r.body);
        // The pause comes before the decision to resend, so it also delays the exception of a
        // request that is not repeated.
        if ((r.status == 0 || r.status == 502) && bridgeTroubleHook && bridgeTroubleHook(splitUrl(url).host))
            restSleep(bridgeTroubleSleepMs);
        // After the third failed GET the loop ends and its last reply is the one reported.
        if (get && sends < maxGetSends && retryableGet(r.status)) continue;
        break;
    }
    J reply = J::parse(r.body);
    std::string msg;
    if (reply.kind == J::objKind) {
        // The first field with a non-empty text becomes the message; null and empty ones are
        // passed over. A body that is no JSON object leaves msg empty for the fallbacks below.
        for (const char* k : {"msg", "message", "label", "error", "retMsg"}) {
            const J& v = reply.get(k);
            if (v.isNull()) continue;
            std::string t = v.str();
            if (!t.empty()) {
                msg = std::move(t);
                break;
            }
        }
    }
    const UrlParts parts = splitUrl(url);
    const std::string path = pathOf(parts);
    // The exchange is found from the registrable domain of the URL, so its own lists of codes can
    // be applied without the caller naming a market.
    const AnswerKind answer = answerIn(exchangeOfDomain(registrableDomain(parts.host)), r.status, replyCode(reply));
    if (answer == AnswerKind::RateLimited) {
        if (msg.empty()) msg = r.body.substr(0, 160);
        // A limit the exchange names by its code in another status pauses
        // the host as its 429 does (the transport saw only the status).
        if (r.status != 429 && r.status != 418) HostLimits::instance().onReply(parts.host, 429, r.body, 0);
        // A limit named only by its code is reported as 429 too: a reply with status 400 and a
        // listed limit code gives "HTTP 429: ...".
        const std::string status = r.status == 418 ? "418" : "429";
        throw LiveError("HTTP " + status + ": " + msg + " (" + method + " " + path + ")");
    }
    const std::string status = std::to_string(r.status);
    if (msg.empty()) {
        // With no message in the reply, the text tells apart no answer at all, a markup page (the
        // body begins with '<') and anything else, which is quoted up to 200 bytes.
        if (r.status == 0)
            msg = "нет связи с биржей (" + method + " " + path + ")";
        else if (!r.body.empty() && r.body[0] == '<')
            msg = "биржа не приняла запрос (" + method + " " + path + ")";
        else
            msg = r.body.substr(0, 200);
    }
    // The "HTTP status: " form is what isRefusal scans, so a change of this prefix must be made
    // there as well.
    if (answer == AnswerKind::Unknown) throw OutcomeUnknown("HTTP " + status + ": " + msg);
    throw LiveError("HTTP " + status + ": " + msg);
}

AnswerKind answerOf(Exch market, int32_t status, std::string_view code) {
    return answerIn(exchangeOf(market), status, code);
}

// Never returns. It serves replies whose status and code the caller has already read, and follows
// the same rules as liveErrorOf. A plain refusal carries the text as given, without an "HTTP"
// prefix, so isRefusal judges it by its type.
void raiseAnswer(Exch market, int32_t status, std::string_view code, const std::string& text) {
    switch (answerOf(market, status, code)) {
    case AnswerKind::Unknown: throw OutcomeUnknown(text);
    case AnswerKind::RateLimited:
        // With 429 or 418 the pause is not reported from here; only a limit known by its code
        // alone is passed on, and only when the market has a REST host.
        if (status != 429 && status != 418) {
            const std::string host = exchangeHost(market, HostRole::Rest);
            if (!host.empty()) HostLimits::instance().onReply(host, 429, text, 0);
        }
        throw LiveError("HTTP 429: " + text);
    case AnswerKind::Refused: break;
    }
    throw LiveError(text);
}

bool isClockError(std::string_view text) {
    std::string low(text);
    // Lowers ASCII letters only; the bytes of UTF-8 text outside ASCII stay as they are.
    for (auto& c : low)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const char* k : {"timestamp", "request_expired", "request expired", "recvwindow", "recv_window"})
        if (low.find(k) != std::string::npos) return true;
    // MEXC contract: "Invalid request(for open api serves time more or less than 10 seconds)".
    if (low.find("serves time") != std::string::npos) return true;
    return false;
}

// Both must hold: a text about timestamps inside an OutcomeUnknown does not count, since that
// request may have been carried out.
bool isClockRefusal(const std::exception& e) { return isClockError(e.what()) && isRefusal(e); }

// True only when the exception shows that the exchange turned the request down. "HTTP 400: x"
// gives true; "HTTP 503: x" and "HTTP x" give false.
bool isRefusal(const std::exception& e) {
    std::string_view text = e.what();
    constexpr std::string_view httpForm = "HTTP ";
    // The order socket's time-out (ws_rpc.cpp, rpcTimeoutText) begins so.
    constexpr std::string_view socketNoReply = "нет ответа сокета заявок";
    // Tested first because an exchange may list a 4xx status or code as unknown; the text then
    // begins "HTTP 400:" and would pass the scan below.
    if (dynamic_cast<const OutcomeUnknown*>(&e)) return false;
    if (text.substr(0, httpForm.size()) != httpForm)
        return dynamic_cast<const LiveError*>(&e) != nullptr && text.substr(0, socketNoReply.size()) != socketNoReply;
    text.remove_prefix(httpForm.size());
    int status = 0;
    std::size_t digits = 0;
    // Reads at most four digits; a longer number fails the test for ':' after it.
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9')
        status = status * 10 + (text[digits++] - '0');
    // A text that starts like liveErrorOf's but does not scan says nothing
    // about the reply: never send again on it.
    if (digits == 0 || digits >= text.size() || text[digits] != ':') return false;
    return status >= 400 && status <= 499;
}

// Empty when the market is unknown or has no server-time path or host, which makes clockCheck
// return false. The port is written only when it is not 443.
std::string serverTimeUrl(Exch m) {
    const MarketNet* net = marketNet(m);
    if (!net || !*net->serverTimePath) return {};
    const Endpoint& time = net->at(HostRole::ServerTime);
    if (!*time.host) return {};
    std::string url = std::string("https://") + time.host;
    if (time.port != 443) url += ":" + std::to_string(time.port);
    return url + net->serverTimePath;
}

// Returns milliseconds, or 0 when no field holds a plausible time. Top-level fields come first;
// one given in seconds is passed over, so a later field may still answer. Then "data" is read as
// the time itself, as a list whose first element has "ts", or as an object with "serverTime".
int64_t serverTimeOf(const J& reply) {
    int64_t t = 0;
    for (const char* k : {"serverTime", "server_time", "time"})
        if (msTime(reply.get(k), t)) return t;
    const J& data = reply.get("data");
    if (data.kind == J::numKind || data.kind == J::strKind) return msTime(data, t) ? t : 0;
    if (data.kind == J::arrKind) return data.size() > 0 && msTime(data.at(0).get("ts"), t) ? t : 0;
    if (data.kind == J::objKind) return msTime(data.get("serverTime"), t) ? t : 0;
    return 0;
}

// Takes three samples and trusts the one with the shortest round trip. The server's time is
// compared with the middle of the trip: sent at T, answered at T+200 with server time T+600, the
// offset is 600 - 100 = 500 ms. False leaves the old correction in force.
bool clockCheck(Exch m) {
    const std::string url = serverTimeUrl(m);
    if (url.empty()) return false;
    // Larger than any round trip that is accepted, so it marks that no sample was usable.
    constexpr int64_t none = int64_t(1) << 40;
    int64_t best = none, offset = 0;
    for (int i = 0; i < 3; ++i) {
        int64_t t0 = systemNowMs();
        std::string body;
        try {
            body = liveErrorOf("GET", url, {}, "", "application/json");
        } catch (...) {
            // A failed request costs one sample, not the whole check.
            continue;
        }
        int64_t t1 = systemNowMs();
        int64_t server = serverTimeOf(J::parse(body));
        if (server <= 0) continue;
        int64_t rtt = t1 - t0;
        if (rtt <= clockMaxRttMs && rtt < best) {
            best = rtt;
            offset = server - (t0 + t1) / 2;
        }
    }
    if (best >= none) return false;
    clockCheckedAt.store(systemNowMs());
    int64_t fresh = std::llabs(offset) >= clockMinOffsetMs ? offset : 0;
    // The exchange hands back the previous correction in the same atomic step, for the comparison
    // that decides whether to log.
    int64_t old = clockOffsetMs.exchange(fresh);
    // Tells the user of a real change only: going from 500 to 650 ms stays quiet, going from 0 to
    // 300 ms or back is logged.
    if (clockLogHook && (std::llabs(fresh - old) >= clockTellChangeMs || ((old == 0) != (fresh == 0)))) {
        const char* code = marketTable[m].code;
        char line[512];
        // A negative correction means the computer runs ahead of the server. When the correction
        // is dropped, the line shows the measured offset, not the 0 that was stored.
        if (fresh != 0)
            std::snprintf(line, sizeof line,
                          "Часы компьютера %s на %.2f с (по %s, задержка %lld мс) — время запросов к биржам "
                          "поправлено; лучше включить синхронизацию времени в Windows",
                          fresh < 0 ? "спешат" : "отстают", std::llabs(fresh) / 1000.0, code,
                          static_cast<long long>(best));
        else
            std::snprintf(line, sizeof line,
                          "Часы компьютера идут верно (по %s, расхождение %lld мс) — поправка времени снята", code,
                          static_cast<long long>(offset));
        clockLogHook(line);
    }
    return true;
}

// The lenient reader: an empty text, NaN, null, an array or an object reads as 0 and a boolean as
// 1 or 0. A caller that must tell a missing value from a real 0 needs jNeed or jOpt.
double jNum(const J& obj, std::string_view key) {
    const J& v = obj.get(key);
    if (v.kind == J::numKind) {
        double d = v.num();
        return std::isnan(d) ? 0 : d;
    }
    if (v.kind == J::strKind) {
        if (v.text.empty()) return 0;
        double d = parseNum(v.text);
        return std::isnan(d) ? 0 : d;
    }
    if (v.kind == J::boolKind) return v.flag ? 1 : 0;
    return 0;
}

// The first usable value wins and an unusable one passes the turn to the next key: with "a" empty
// and "b" equal to "5", the result is 5. A boolean counts as usable, so false ends the search with
// 0.
double jNumAny(const J& obj, std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys) {
        const J& v = obj.kind == J::objKind ? obj.get(k) : J::null();
        if (v.kind == J::numKind) {
            double d = v.num();
            if (!std::isnan(d)) return d;
        } else if (v.kind == J::strKind) {
            double d = 0;
            if (numText(v.text, d)) return d;
        } else if (v.kind == J::boolKind) {
            return v.flag ? 1 : 0;
        }
    }
    return 0;
}

// As an OutcomeUnknown it is never taken for a refusal: a reply with an unreadable field does not
// show that the request failed. The base is built first, so field is still whole when the text
// uses it and is moved only afterwards.
BadNumber::BadNumber(std::string field, std::string why)
    : OutcomeUnknown("поле «" + field + "»: " + why), field_(std::move(field)) {}

namespace {

constexpr std::size_t maxSampleBytes = 24;   // of a damaged value in BadNumber's text

// A short sample of a value's text, for the reason of a refusal.
std::string sampleOf(std::string_view text) {
    if (text.size() <= maxSampleBytes) return std::string(text);
    // Steps back over UTF-8 continuation bytes so the cut never splits a character: with a
    // two-byte letter at bytes 23 and 24, the sample keeps 23 bytes.
    std::size_t cut = maxSampleBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "…";
}

// Why a present value is no number a message can use; empty when it is one
// (then `out` holds it).
std::string numberWhy(const J& v, double& out) {
    switch (v.kind) {
    case J::nullKind: return "null вместо числа";
    // Strict reading takes no boolean, unlike jNum.
    case J::boolKind: return std::string(v.flag ? "true" : "false") + " вместо числа";
    case J::arrKind: return "массив вместо числа";
    case J::objKind: return "объект вместо числа";
    case J::numKind: {
        // A number too large for a double arrives here as infinity and is refused as out of range.
        if (std::isfinite(v.number)) {
            out = v.number;
            return {};
        }
        const std::string text = v.text.empty() ? v.dump() : v.text;
        return std::string(numWhyRange) + " (" + sampleOf(text) + ")";
    }
    case J::strKind: {
        if (v.text.empty()) return numWhyEmpty;
        double d = 0;
        const NumRead r = readNum(v.text, d);
        // A text can be well formed and still not fit a double, so a successful read is checked
        // for a finite value as well.
        if (r.ok && std::isfinite(d)) {
            out = d;
            return {};
        }
        return std::string(r.ok ? numWhyRange : r.why) + " («" + sampleOf(v.text) + "»)";
    }
    default: return numWhyNotNumber;
    }
}

// A field that counts as given: present, not null, not an empty text.
bool given(const J& v) { return !v.isNull() && !(v.kind == J::strKind && v.text.empty()); }

const J& fieldOf(const J& obj, std::string_view key) { return obj.kind == J::objKind ? obj.get(key) : J::null(); }

}  // namespace

double jNeed(const J& obj, std::string_view key) {
    const J& v = fieldOf(obj, key);
    // Compares addresses, not values: the shared null object stands for an absent field, whereas
    // an explicit null in the message goes on to numberWhy and gets its own reason.
    if (&v == &J::null()) throw BadNumber(std::string(key), "нет поля");
    double d = 0;
    std::string why = numberWhy(v, d);
    if (!why.empty()) throw BadNumber(std::string(key), std::move(why));
    return d;
}

// Picks the first key that is given and reads it strictly. A damaged value there throws; the later
// keys are not tried in its place.
double jNeedAny(const J& obj, std::initializer_list<std::string_view> keys) {
    std::string names;
    for (std::string_view k : keys) {
        if (given(fieldOf(obj, k))) return jNeed(obj, k);
        // BadNumber adds the outer quotes, so keys a and b are joined as a» / «b and shown as «a»
        // / «b».
        names += (names.empty() ? "" : "» / «") + std::string(k);
    }
    throw BadNumber(names, "нет поля");
}

// The default covers a field that is absent, null or an empty text. A value that is present but
// damaged still throws, so it is not mistaken for the default.
double jOpt(const J& obj, std::string_view key, double def) {
    return given(fieldOf(obj, key)) ? jNeed(obj, key) : def;
}

double jOptAny(const J& obj, std::initializer_list<std::string_view> keys, double def) {
    for (std::string_view k : keys)
        if (given(fieldOf(obj, k))) return jNeed(obj, k);
    return def;
}

// The form without an exception: nullopt on a bad field, with the reason in why when the caller
// passed one. On success why is not touched.
std::optional<double> jChecked(const J& obj, std::string_view key, std::string* why) {
    try {
        return jNeed(obj, key);
    } catch (const BadNumber& e) {
        if (why) *why = e.what();
        return std::nullopt;
    }
}

std::int64_t jNeedWhole(const J& obj, std::string_view key) {
    const double d = jNeed(obj, key);
    // The bound lies just under 2^63, about 9.223e18, so the cast below is always defined. The
    // cast drops the fraction towards zero: 1.9 gives 1 and -1.9 gives -1.
    if (d >= 9.2e18 || d <= -9.2e18) throw BadNumber(std::string(key), std::string(numWhyRange));
    return static_cast<std::int64_t>(d);
}

namespace {

// numberWhy of a value read from its text.
std::string numberWhy(const JView& v, double& out) {
    switch (v.kind()) {
    case J::nullKind: return "null вместо числа";
    case J::boolKind: return v.str() + " вместо числа";
    case J::arrKind: return "массив вместо числа";
    case J::objKind: return "объект вместо числа";
    case J::numKind: {
        double d = 0;
        // The view holds the number as text, so it is converted only here; any failure is reported
        // as out of range.
        if (readNum(v.text(), d).ok && std::isfinite(d)) {
            out = d;
            return {};
        }
        return std::string(numWhyRange) + " (" + sampleOf(v.text()) + ")";
    }
    default: {
        const std::string_view text = v.text();
        if (text.empty()) return numWhyEmpty;
        double d = 0;
        const NumRead r = readNum(text, d);
        if (r.ok && std::isfinite(d)) {
            out = d;
            return {};
        }
        return std::string(r.ok ? numWhyRange : r.why) + " («" + sampleOf(text) + "»)";
    }
    }
}

// An absent field and an explicit null are separate states of a view, and neither counts as given.
bool given(const JView& v) { return v.present() && !v.isNull() && !(v.kind() == J::strKind && v.text().empty()); }

// The checked reads of an object read from its text: a JObject, or a view.
template <class O>
double needOf(const O& obj, std::string_view key) {
    const JView v = obj.get(key);
    if (!v.present()) throw BadNumber(std::string(key), "нет поля");
    double d = 0;
    std::string why = numberWhy(v, d);
    if (!why.empty()) throw BadNumber(std::string(key), std::move(why));
    return d;
}

// Follows the rule of jNeedAny for J: the first given key decides, even when its value is damaged.
template <class O>
double needAnyOf(const O& obj, std::initializer_list<std::string_view> keys) {
    std::string names;
    for (std::string_view k : keys) {
        if (given(obj.get(k))) return needOf(obj, k);
        names += (names.empty() ? "" : "» / «") + std::string(k);
    }
    throw BadNumber(names, "нет поля");
}

template <class O>
double optAnyOf(const O& obj, std::initializer_list<std::string_view> keys, double def) {
    for (std::string_view k : keys)
        if (given(obj.get(k))) return needOf(obj, k);
    return def;
}

template <class O>
std::int64_t needWholeOf(const O& obj, std::string_view key) {
    const double d = needOf(obj, key);
    if (d >= 9.2e18 || d <= -9.2e18) throw BadNumber(std::string(key), std::string(numWhyRange));
    return static_cast<std::int64_t>(d);
}

}  // namespace

// The overloads for JObject and JView share the templates above, so both kinds of source obey the
// same rules and give the same error texts.
double jNeed(const JObject& obj, std::string_view key) { return needOf(obj, key); }
double jNeedAny(const JObject& obj, std::initializer_list<std::string_view> keys) { return needAnyOf(obj, keys); }
double jOpt(const JObject& obj, std::string_view key, double def) {
    return given(obj.get(key)) ? needOf(obj, key) : def;
}
double jOptAny(const JObject& obj, std::initializer_list<std::string_view> keys, double def) {
    return optAnyOf(obj, keys, def);
}
std::int64_t jNeedWhole(const JObject& obj, std::string_view key) { return needWholeOf(obj, key); }

double jNeed(const JView& obj, std::string_view key) { return needOf(obj, key); }
double jNeedAny(const JView& obj, std::initializer_list<std::string_view> keys) { return needAnyOf(obj, keys); }
double jOpt(const JView& obj, std::string_view key, double def) {
    return given(obj.get(key)) ? needOf(obj, key) : def;
}
double jOptAny(const JView& obj, std::initializer_list<std::string_view> keys, double def) {
    return optAnyOf(obj, keys, def);
}
std::int64_t jNeedWhole(const JView& obj, std::string_view key) { return needWholeOf(obj, key); }

namespace {

// The bytes a query keeps as they stand.
constexpr std::array<bool, 256> urlKeptTable() {
    std::array<bool, 256> t{};
    // Letters, digits and - . _ ~ are the characters URLs leave unreserved; everything else is
    // escaped, so a space becomes %20 and not '+'.
    for (int c = 0; c < 256; ++c)
        t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~';
    return t;
}
constexpr std::array<bool, 256> urlKept = urlKeptTable();

std::size_t urlEncodedLength(std::string_view text) {
    std::size_t n = text.size();
    // An escaped byte grows from one character to three. The cast keeps bytes above 127 from
    // becoming a negative index.
    for (const char c : text) n += urlKept[static_cast<unsigned char>(c)] ? 0 : 2;
    return n;
}

// The query of count pairs, pair(i) giving the i-th, written in one pass
// into a string of the longest size it may take, then cut to its length:
// signed requests write one on every call.
template <class At>
std::string queryOf(std::size_t count, At pair) {
    std::size_t room = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto& [k, v] = pair(i);
        // Room for the key, '=' and '&', plus three characters for each byte of the value. Keys
        // are copied without escaping, so they must already be fit for a URL.
        room += k.size() + 2 + 3 * v.size();
    }
    std::string q(room, '\0');
    char* out = q.data();
    for (std::size_t i = 0; i < count; ++i) {
        const auto& [k, v] = pair(i);
        // A pair with an empty value is left out together with its key: a=1, b empty and c="x y"
        // give a=1&c=x%20y.
        if (v.empty()) continue;
        // Tests what has been written rather than the index, so a skipped first pair leaves no
        // leading '&'.
        if (out != q.data()) *out++ = '&';
        out = std::copy(k.begin(), k.end(), out);
        *out++ = '=';
        out = urlEncodeInto(out, v);
    }
    q.resize(static_cast<std::size_t>(out - q.data()));
    return q;
}

}  // namespace

std::string queryString(const std::vector<std::pair<std::string, std::string>>& pairs) {
    // The explicit return type hands out a reference; without it each call would copy both strings
    // of the pair.
    return queryOf(pairs.size(), [&](std::size_t i) -> const auto& { return pairs[i]; });
}

// Takes pointers, so pairs can be put in another order without moving their strings. None of the
// count pointers may be null.
std::string queryString(const std::pair<std::string, std::string>* const* pairs, std::size_t count) {
    return queryOf(count, [&](std::size_t i) -> const auto& { return *pairs[i]; });
}

std::string urlEncode(std::string_view text) {
    std::string out(urlEncodedLength(text), '\0');
    urlEncodeInto(out.data(), text);
    return out;
}

// Appends in place. The text must not point into out, because the resize may move its buffer.
void urlEncodeTo(std::string& out, std::string_view text) {
    const std::size_t at = out.size();
    out.resize(at + urlEncodedLength(text));
    urlEncodeInto(out.data() + at, text);
}

// Writes without a terminator and returns the position after the last character. The caller must
// provide the room: urlEncodedLength gives the exact size, three times the text the upper bound.
char* urlEncodeInto(char* out, std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        // A run of kept bytes, then one escaped.
        while (p != end && urlKept[static_cast<unsigned char>(*p)]) *out++ = *p++;
        if (p == end) break;
        // Taken as unsigned so the shift gives a valid digit index: byte 0xD1 becomes %D1.
        const auto c = static_cast<unsigned char>(*p++);
        out[0] = '%';
        out[1] = hex[c >> 4];
        out[2] = hex[c & 15];
        out += 3;
    }
    return out;
}

// Eight digits of the local time followed by a counter that grows with every call. The time part
// repeats after 10^8 ms, about 28 hours, so within one run it is the counter that keeps ids apart.
// Time 5 with counter 12 gives 0000000512.
std::string clientOrderId() {
    uint64_t n = orderIdCounter.fetch_add(1) + 1;
    int64_t ms = systemNowMs() % 100000000;
    // The remainder of a negative time is negative; this brings it back into range before the
    // digits are taken.
    if (ms < 0) ms += 100000000;
    // Eight digits always: unpadded, "1234567"+"89" would equal "12345678"+"9".
    char text[32];
    for (int i = 7; i >= 0; --i, ms /= 10) text[i] = static_cast<char>('0' + ms % 10);
    // A 64-bit counter has at most 20 digits, so with the eight before it the text fits the 32
    // bytes and the conversion cannot fail.
    const char* const end = std::to_chars(text + 8, text + sizeof text, n).ptr;
    return std::string(text, static_cast<std::size_t>(end - text));
}

// Falls back to 1.0 without a hook and for a multiplier that is zero, negative or NaN, so a caller
// can multiply or divide by the result.
double symbolMultiplier(Exch m, const std::string& symbol) {
    if (!symbolHook) return 1.0;
    SymbolInfo s = symbolHook(m, symbol);
    return s.multiplier > 0 ? s.multiplier : 1.0;
}

bool isBusdQuote(std::string_view quote) { return isStable(quote) || quote == "BUSD"; }
