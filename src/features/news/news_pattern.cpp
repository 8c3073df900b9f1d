/*
 * Compiles byte patterns with PCRE2 and runs them under resource limits, turning each result into
 * offsets into the caller's text. A constructed pattern holds only the compiled code; whatever a
 * match writes to lives in the Scratch, so two searches running at once need two of them. A
 * successful search leaves a view of the searched text in the match object, so that text must
 * outlive it. A plain miss is a false return, while an exhausted limit and other PCRE2 errors come
 * out as two different exception types.
 */
#include "features/news/news_pattern.h"

#include <cstdint>
#include <new>
#include <string>

// Must precede pcre2.h: it maps the unsuffixed names to the 8-bit library, the one the void
// pointers in the header are cast back to.
#define PCRE2_CODE_UNIT_WIDTH 8
#ifdef _WIN32
#define PCRE2_STATIC
#endif
#include <pcre2.h>

namespace {

// Bounds of one match call. The readers' patterns are anchored on literal
// text or bounded repeats, so an ordinary page of several MB stays far below
// them; a pattern that starts backtracking over such a page gives up.
constexpr std::uint32_t matchLimit = 20'000'000;
constexpr std::uint32_t depthLimit = 100'000;
constexpr std::uint32_t heapLimitKib = 64 * 1024;

// PCRE2 returns the message length, or a negative number for a code it does not know; -9999 would
// then read "error -9999".
std::string errorText(int code) {
    PCRE2_UCHAR buf[256];
    const int n = pcre2_get_error_message(code, buf, sizeof buf);
    return n > 0 ? std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n)) : "error " + std::to_string(code);
}

}  // namespace

NewsPattern::NewsPattern(std::string_view pattern, Caseless caseless) {
    pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
    if (!cc) throw std::bad_alloc();
    // "." stops at CR and LF as in ECMAScript, and so does "$" here with
    // DOLLAR_ENDONLY: only the very end of the text ends it.
    pcre2_set_newline(cc, PCRE2_NEWLINE_ANYCRLF);
    // PCRE2_UTF is not set, so repeats and offsets count bytes: a two-byte Cyrillic letter uses up
    // two of a {0,200}.
    std::uint32_t options = PCRE2_DOLLAR_ENDONLY;
    if (caseless == Caseless::Yes) options |= PCRE2_CASELESS;
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                                     &offset, cc);
    // Only compilation needs the context; freeing it before the check covers the throwing path
    // too.
    pcre2_compile_context_free(cc);
    if (!code)
        throw std::logic_error("news pattern " + std::string(pattern) + " at " + std::to_string(offset) + ": " +
                               errorText(error));
    std::uint32_t groups = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
    // A constructor that throws gets no destructor call, so the code is freed here by hand.
    if (groups > static_cast<std::uint32_t>(NewsMatch::maxGroups)) {
        pcre2_code_free(code);
        throw std::logic_error("news pattern " + std::string(pattern) + ": too many groups");
    }
    code_ = code;
}

NewsPattern::~NewsPattern() { pcre2_code_free(static_cast<pcre2_code*>(code_)); }

// Both allocations are tested together because the PCRE2 free functions accept null. The extra
// pair is for the whole match, pair 0.
NewsPattern::Scratch::Scratch() {
    auto* context = pcre2_match_context_create(nullptr);
    auto* data = pcre2_match_data_create(NewsMatch::maxGroups + 1, nullptr);
    if (!context || !data) {
        pcre2_match_data_free(data);
        pcre2_match_context_free(context);
        throw std::bad_alloc();
    }
    pcre2_set_match_limit(context, matchLimit);
    pcre2_set_depth_limit(context, depthLimit);
    pcre2_set_heap_limit(context, heapLimitKib);
    context_ = context;
    data_ = data;
}

NewsPattern::Scratch::~Scratch() {
    pcre2_match_data_free(static_cast<pcre2_match_data*>(data_));
    pcre2_match_context_free(static_cast<pcre2_match_context*>(context_));
}

bool NewsPattern::search(Scratch& s, std::string_view text, NewsMatch& m, std::size_t from) const {
    // Equality passes: an empty match at the very end is still possible.
    if (from > text.size()) return false;
    auto* data = static_cast<pcre2_match_data*>(s.data_);
    // An empty view may have no data pointer; PCRE2 wants one.
    const char* subject = text.data() ? text.data() : "";
    const int rc = pcre2_match(static_cast<const pcre2_code*>(code_), reinterpret_cast<PCRE2_SPTR>(subject),
                               text.size(), from, 0, data, static_cast<pcre2_match_context*>(s.context_));
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
        rc == PCRE2_ERROR_NOMEMORY)
        throw NewsPatternLimit("регулярное выражение не справилось с текстом (" + errorText(rc) + ")");
    if (rc < 0) throw std::runtime_error("регулярное выражение: " + errorText(rc));
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    const std::uint32_t pairs = pcre2_get_ovector_count(data);
    m.text_ = text;
    for (int i = 0; i <= NewsMatch::maxGroups; ++i) {
        // rc is the highest group that took part plus one. With four groups and the last one
        // optional and absent, rc is 4 and group 4 becomes npos_; a skipped group below rc shows
        // up as PCRE2_UNSET.
        const bool set = static_cast<std::uint32_t>(i) < pairs && i < rc && ov[2 * i] != PCRE2_UNSET;
        m.at_[2 * i] = set ? ov[2 * i] : NewsMatch::npos_;
        m.at_[2 * i + 1] = set ? ov[2 * i + 1] : NewsMatch::npos_;
    }
    return true;
}
