// The exchange error LiveError, the one REST request routine of the exchange
// connectors (liveErrorOf), the program-wide clock correction and the small
// request helpers the connectors share. Portable: REST goes only through
// restHook, which start-up points at httpCall. Any thread may call these; the
// hooks are set once before exchange traffic starts and only read afterwards.
#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/hook_slot.h"
#include "core/markets.h"
#include "net/http.h"

struct J;
class JObject;
class JView;

class LiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An answer after which the request may or may not have been carried out: a
// lost reply, a 5xx, a time-out, an exchange's own "status unknown" code. The
// text keeps the exchange's words. Never a refusal (isRefusal): the caller
// reads the orders or the position back and goes on from what they show.
class OutcomeUnknown : public LiveError {
public:
    using LiveError::LiveError;
};

// What an error answer of an exchange says about its request.
enum class AnswerKind {
    Refused,      // the exchange took no effect
    Unknown,      // carried out or not: OutcomeUnknown
    RateLimited,  // refused for the exchange's request limit: a 429 of the host
};
// status: the HTTP status of the reply, or the status a reply inside an open
// channel carries (200 for a code inside a successful reply); code: the
// exchange's code or label in the reply, empty when it names none. A lost
// reply (status 0) and any status from 500 on leave the outcome unknown, a
// 429 and a 418 are the request limit, everything else is as the exchange's
// description (AnswerCodes) files the code or status, else a refusal. An
// unknown market files by the general rules only.
AnswerKind answerOf(Exch market, int32_t status, std::string_view code);
// Raises the error of an error answer, its text as the connector words it:
// OutcomeUnknown, or for the request limit the host's pause (as a 429 of the
// market's REST host would start, unless the status was one) and "HTTP 429: "
// before the text, or a plain LiveError.
[[noreturn]] void raiseAnswer(Exch market, int32_t status, std::string_view code, const std::string& text);

// REST transport (start-up: httpCall); tests replace it while threads of an
// earlier test may still call it.
extern HookSlot<HttpReply(const std::string& method, const std::string& url, const HttpHeaders& headers,
                          const std::string& body, const std::string& contentType)>
    restHook;
// True when the local proxy bridge failed to reach the host within the last 5 s.
extern std::function<bool(const std::string& host)> bridgeTroubleHook;
// Clock lines (start-up: the daily log, not important).
extern std::function<void(const std::string& text)> clockLogHook;
// symbolHook (instrument lookup) is declared in core/symbols.h.
// Time sources, for tests; empty = the system clock and a real sleep.
// The clock may be filled or emptied while other threads read it.
extern HookSlot<int64_t()> systemMsHook;
extern std::function<void(int64_t ms)> restSleepHook;

// One correction for the whole program; see clockCheck.
extern std::atomic<int64_t> clockOffsetMs;
extern std::atomic<int64_t> clockCheckedAt;  // system ms of the last successful measurement
extern std::atomic<int64_t> clockRetryAt;    // system ms of the last refusal-driven re-measurement
// Set (by atomic exchange) by whoever starts a background measurement and
// cleared when it ends, so at most one runs at a time.
extern std::atomic<bool> clockCheckBusy;

constexpr int64_t clockRetryGapMs = 15000;

// The body of a 2xx reply; every other reply raises LiveError, filed by
// answerOf with the reply's code (OutcomeUnknown, a rate limit in "HTTP 429"
// form, or a refusal), the text "HTTP <status>: ..." in each. GETs that
// failed at the transport or gateway are sent up to three times.
std::string liveErrorOf(const std::string& method, const std::string& url, const HttpHeaders& headers,
                        const std::string& body, const std::string& contentType);
// "application/json", made once: a literal given as liveErrorOf's type
// would make a new text (longer than a short string holds) on every request.
const std::string& jsonContentType();

bool isClockError(std::string_view text);
// A clock error (isClockError) of a request the exchange refused, so it took no
// effect and may be signed and sent again. A text of liveErrorOf's form
// ("HTTP <status>: ...") counts only with a 4xx status: after a 5xx or a lost
// reply (status 0) an order may have been placed, and the text may be no more
// than a raw body. A LiveError of any other form is the connector's report of
// the exchange's own error code in a reply, and counts, unless it is an
// OutcomeUnknown; any other exception with another text does not (it may
// follow a request that took effect).
bool isClockRefusal(const std::exception& e);
// The exchange refused the request, so it took no effect and a fallback may
// follow: liveErrorOf's "HTTP <status>: ..." with a 4xx status, or any other
// LiveError (a connector's report of an exchange code in a reply). Not a
// refusal: OutcomeUnknown, a lost reply (status 0), a 5xx, the order socket's
// no-reply error and any other exception; after them the request may have
// been carried out.
bool isRefusal(const std::exception& e);
bool clockCheck(Exch market);
std::string serverTimeUrl(Exch market);
int64_t serverTimeOf(const J& reply);
int64_t systemNowMs();
// systemNowMs at the system tick's resolution (a few ms), for what is asked
// with every frame of a stream; systemMsHook when installed.
int64_t systemCoarseNowMs();
int64_t serverNowMs();

// Lenient reads, for fields documented as optional with a default of 0: a
// number, a numeric text or a bool (1 or 0); 0 for anything else (a missing
// field, NaN, an object). jNumAny: the first of keys that reads.
double jNum(const J& obj, std::string_view key);
double jNumAny(const J& obj, std::initializer_list<std::string_view> keys);

// A number field of an exchange's message or reply that is missing, not a
// number or not finite. The reader refuses the item (or the whole message,
// where its parts belong together) and changes nothing. A LiveError that is
// never a refusal (isRefusal): after a damaged reply to an order its outcome
// is unknown, and the caller reads the orders back.
class BadNumber : public OutcomeUnknown {
public:
    BadNumber(std::string field, std::string why);
    const std::string& field() const { return field_; }

private:
    std::string field_;
};

// The checked reads, for the fields a message needs. A finite number, or a
// text that reads whole as one (readNum). Everything else raises BadNumber
// naming the field: a missing field, null, an empty text, a bool, an array
// or object, a text that is no number, NaN, a value beyond the double range.
double jNeed(const J& obj, std::string_view key);
// The first of keys present (not null, not an empty text), read as jNeed;
// BadNumber naming every key when none is present.
double jNeedAny(const J& obj, std::initializer_list<std::string_view> keys);
// An optional field: def when it is missing, null or an empty text; a value
// that is present reads as jNeed (a damaged one raises BadNumber).
double jOpt(const J& obj, std::string_view key, double def);
// jOpt over keys: the first present one, def when none is.
double jOptAny(const J& obj, std::initializer_list<std::string_view> keys, double def);
// jNeed without raising: empty where jNeed would raise; `why` (when given)
// gets BadNumber's text.
std::optional<double> jChecked(const J& obj, std::string_view key, std::string* why = nullptr);
// A whole number that a message needs (a side, a state, a time): jNeed's
// value truncated toward zero; BadNumber when no 64-bit integer holds it.
std::int64_t jNeedWhole(const J& obj, std::string_view key);

// The same checked reads of an object read from its text (JObject), with
// the same refusals and texts.
double jNeed(const JObject& obj, std::string_view key);
double jNeedAny(const JObject& obj, std::initializer_list<std::string_view> keys);
double jOpt(const JObject& obj, std::string_view key, double def);
double jOptAny(const JObject& obj, std::initializer_list<std::string_view> keys, double def);
std::int64_t jNeedWhole(const JObject& obj, std::string_view key);
// And of an object's view (JView), its members found by the view's walk.
double jNeed(const JView& obj, std::string_view key);
double jNeedAny(const JView& obj, std::initializer_list<std::string_view> keys);
double jOpt(const JView& obj, std::string_view key, double def);
double jOptAny(const JView& obj, std::initializer_list<std::string_view> keys, double def);
std::int64_t jNeedWhole(const JView& obj, std::string_view key);

// "k=v&k=v" of the pairs in their order, values percent-encoded, pairs with
// an empty value left out.
std::string queryString(const std::vector<std::pair<std::string, std::string>>& pairs);
// The same of the pairs the pointers name, in the pointers' order.
std::string queryString(const std::pair<std::string, std::string>* const* pairs, std::size_t count);
// Letters, digits and "-._~" as they stand, every other byte "%" and two
// upper-case hex digits.
std::string urlEncode(std::string_view text);
// urlEncode appended to out.
void urlEncodeTo(std::string& out, std::string_view text);
// urlEncode written from out on (room for three bytes a byte of the text);
// returns the end of what was written.
char* urlEncodeInto(char* out, std::string_view text);
// Request ids: system ms mod 1e8 as eight digits, then a process-wide counter.
std::string clientOrderId();
double symbolMultiplier(Exch market, const std::string& symbol);
bool isBusdQuote(std::string_view quote);

// Runs one signed request; when the exchange refuses it for a clock reason
// (isClockRefusal), re-measures the clock (at most once per 15 s program-wide)
// and, when the correction moved, runs it once more with the new correction.
template <class F>
auto withClockRetry(Exch market, F&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const std::exception& e) {
        if (!isClockRefusal(e)) throw;
        int64_t old = clockOffsetMs.load();
        int64_t now = systemNowMs();
        if (now - clockRetryAt.load() <= clockRetryGapMs - 1) throw;
        clockRetryAt.store(now);
        if (!clockCheck(market) || clockOffsetMs.load() == old) throw;
    }
    return call();
}
