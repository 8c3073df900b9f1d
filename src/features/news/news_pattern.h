// The regular expressions of the announcement readers: PCRE2 over the bytes
// of UTF-8 text, with ECMAScript's meaning for what the readers write ("$" at
// the very end only, "." stopping at CR and LF), compiled once by the reader
// that owns the pattern (a function-local static) and then shared read-only
// by every thread. Every match runs under match, depth and heap limits: a
// match that reaches one throws NewsPatternLimit, which ends a news pass
// instead of taking its thread's stack or the machine's time.
#pragma once
#include <cstddef>
#include <stdexcept>
#include <string_view>

class NewsPatternLimit : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Caseless { No, Yes };

// One match: offsets into the searched text, groups counted from 1.
class NewsMatch {
public:
    static constexpr int maxGroups = 15;
    std::size_t start() const { return at_[0]; }
    std::size_t end() const { return at_[1]; }
    bool has(int g) const { return g >= 0 && g <= maxGroups && at_[2 * g] != npos_; }
    // The group's text; empty when the group took no part.
    std::string_view group(int g) const {
        return has(g) ? text_.substr(at_[2 * g], at_[2 * g + 1] - at_[2 * g]) : std::string_view();
    }

private:
    friend class NewsPattern;
    static constexpr std::size_t npos_ = static_cast<std::size_t>(-1);
    std::string_view text_;
    std::size_t at_[2 * (maxGroups + 1)] = {};
};

class NewsPattern {
public:
    // A pattern the program carries; one that does not compile is a fault of
    // the program and throws std::logic_error naming it.
    explicit NewsPattern(std::string_view pattern, Caseless caseless = Caseless::No);
    ~NewsPattern();
    NewsPattern(const NewsPattern&) = delete;
    NewsPattern& operator=(const NewsPattern&) = delete;

    // What one search or one walk over the matches works in: its limits and
    // its match data, made for the call (no thread keeps any between calls).
    class Scratch {
    public:
        Scratch();
        ~Scratch();
        Scratch(const Scratch&) = delete;
        Scratch& operator=(const Scratch&) = delete;

    private:
        friend class NewsPattern;
        void* context_ = nullptr;   // pcre2_match_context_8
        void* data_ = nullptr;      // pcre2_match_data_8
    };

    // The leftmost match starting at or after `from`; false when none.
    bool search(std::string_view text, NewsMatch& m, std::size_t from = 0) const {
        Scratch s;
        return search(s, text, m, from);
    }
    bool search(Scratch& s, std::string_view text, NewsMatch& m, std::size_t from = 0) const;
    // Every non-overlapping match from the start, in order: f(const NewsMatch&).
    template <class F>
    void each(std::string_view text, F&& f) const {
        Scratch s;
        NewsMatch m;
        std::size_t from = 0;
        while (from <= text.size() && search(s, text, m, from)) {
            f(static_cast<const NewsMatch&>(m));
            from = m.end() > m.start() ? m.end() : m.end() + 1;
        }
    }

private:
    void* code_ = nullptr;   // pcre2_code_8
};
