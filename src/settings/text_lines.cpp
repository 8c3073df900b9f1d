/*
 * Splits the text of a state file into lines, walks the words of a line with a cursor, and turns
 * words into numbers and back. textLines yields the lines, a LineWords reads along one of them,
 * and the next... functions pass its next word to the parse... functions, which rest on
 * parseWhole. Lines and words are views into the caller's text, which must outlive them. A number
 * that fails to parse leaves the output variable as it was.
 */
#include "settings/text_lines.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/data_folder.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// "+-5" keeps its plus, so that from_chars refuses it instead of reading -5.
std::string_view unsigned_(std::string_view word) {
    // A text stream takes "+5"; from_chars does not.
    if (word.size() > 1 && word[0] == '+' && word[1] != '-') word.remove_prefix(1);
    return word;
}

template <class T>
bool parseWhole(std::string_view word, T& out) {
    word = unsigned_(word);
    if (word.empty()) return false;
    T v{};
    const auto r = std::from_chars(word.data(), word.data() + word.size(), v);
    // from_chars stops at the first character that does not fit: "1,5" read as a double ends at
    // the comma, and the pointer test refuses the word.
    if (r.ec != std::errc() || r.ptr != word.data() + word.size()) return false;
    out = v;
    return true;
}

}  // namespace

std::vector<std::string_view> textLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Empty lines are kept, so an index + 1 is the line's number in the file.
        lines.push_back(line);
        start = next;
    }
    return lines;
}

bool LineWords::next(std::string_view& word) {
    while (pos_ < line_.size() && isBlank(line_[pos_])) ++pos_;
    if (pos_ >= line_.size()) return false;
    const std::size_t start = pos_;
    while (pos_ < line_.size() && !isBlank(line_[pos_])) ++pos_;
    word = line_.substr(start, pos_ - start);
    return true;
}

std::string_view LineWords::rest() {
    while (pos_ < line_.size() && (line_[pos_] == ' ' || line_[pos_] == '\t')) ++pos_;
    std::string_view r = line_.substr(pos_);
    pos_ = line_.size();
    return r;
}

bool LineWords::atEnd() {
    while (pos_ < line_.size() && isBlank(line_[pos_])) ++pos_;
    return pos_ >= line_.size();
}

// Ask before atEnd, which moves the cursor past the blanks. A tab does not count here.
bool LineWords::blankFollows() const { return pos_ < line_.size() && line_[pos_] == ' '; }

bool parseInt(std::string_view word, int32_t& out) { return parseWhole(word, out); }
bool parseInt64(std::string_view word, int64_t& out) { return parseWhole(word, out); }

bool parseDouble(std::string_view word, double& out) {
    double v = 0;
    // from_chars also reads "inf" and "nan", hence the finite test.
    if (!parseWhole(word, v) || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool parseFloat(std::string_view word, float& out) {
    double v = 0;
    // The range is tested before the cast, since converting a double beyond float's range is
    // undefined.
    if (!parseDouble(word, v) || std::fabs(v) > std::numeric_limits<float>::max()) return false;
    out = static_cast<float>(v);
    return true;
}

// A word that is no number is consumed all the same; a second call reads the word after it.
bool nextInt(LineWords& w, int32_t& out) {
    std::string_view s;
    return w.next(s) && parseInt(s, out);
}
bool nextInt64(LineWords& w, int64_t& out) {
    std::string_view s;
    return w.next(s) && parseInt64(s, out);
}
bool nextDouble(LineWords& w, double& out) {
    std::string_view s;
    return w.next(s) && parseDouble(s, out);
}
bool nextFloat(LineWords& w, float& out) {
    std::string_view s;
    return w.next(s) && parseFloat(s, out);
}
bool nextFlag(LineWords& w, bool& out) {
    int32_t v = 0;
    if (!nextInt(w, v)) return false;
    out = v != 0;
    return true;
}

std::string numG(double v) {
    // std::to_chars with precision 6 is printf "%g" in the "C" locale.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    return std::string(buf, r.ptr);
}

std::string numExact(double v) {
    char buf[64];
    // The longest shortest form has 24 characters, so the buffer suffices. to_chars writes no
    // terminator; r.ptr gives the length.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}
