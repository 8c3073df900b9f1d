/*
 * Turns journal texts into what fits on a plaque. plaqueText decides whether an entry is an
 * exchange error and passes the part after its last dash to shortenError, which replaces it with a
 * known phrase or cuts it; plaqueLines wraps a finished text on its own. Nothing is kept between
 * calls. Lengths count bytes in the first two and UTF-16 units in the wrap.
 */
#include "ui/status_plaque.h"

namespace {

struct ErrPhrase {
    const char* key;     // ASCII, lower case
    const char* shown;
};
// The first match wins, so order is meaning: "Insufficient margin" holds two keys and takes the
// first row, and "precision" has to stand before "price" for "price precision". Put narrower keys
// above wider ones.
constexpr ErrPhrase errPhrases[] = {
    {"insufficient", "недостаточно средств"},
    {"not enough", "недостаточно средств"},
    {"balance", "недостаточно средств"},
    {"margin", "недостаточно маржи"},
    {"minimum", "мал объём"},
    {"min notional", "мал объём"},
    {"too small", "мал объём"},
    {"lot size", "неверный объём"},
    {"precision", "неверная точность"},
    {"price", "неверная цена"},
    {"rate limit", "биржа просит реже"},
    {"too many", "биржа просит реже"},
    {"timeout", "биржа не ответила"},
    {"invalid key", "неверный ключ"},
    {"permission", "нет прав у ключа"},
    {"reduce", "нет позиции для закрытия"},
};

constexpr std::size_t prefixMaxBytes = 14;
constexpr std::size_t tailWholeBytes = 60;
constexpr std::size_t tailCutBytes = 57;
constexpr std::string_view dash = " — ";

}  // namespace

std::string shortenError(std::string_view tail) {
    std::string lower(tail);
    // Only ASCII letters change, so the bytes of UTF-8 characters stay intact.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // In "BTCUSDT: Invalid key" the colon is at byte 7, so the name is kept. A colon beyond byte
    // 14 is taken for part of a sentence.
    const std::size_t colon = tail.find(':');
    const std::string_view prefix =
        colon != std::string_view::npos && colon <= prefixMaxBytes ? tail.substr(0, colon) : std::string_view();
    for (const ErrPhrase& p : errPhrases) {
        if (lower.find(p.key) == std::string::npos) continue;
        if (prefix.empty()) return p.shown;
        return std::string(prefix) + ": " + p.shown;
    }
    if (tail.size() <= tailWholeBytes) return std::string(tail);
    // Steps back while the first dropped byte is a UTF-8 continuation byte (10xxxxxx), so the cut
    // lands where a character starts.
    std::size_t cut = tailCutBytes;
    while (cut > 0 && (static_cast<unsigned char>(tail[cut]) & 0xC0) == 0x80) --cut;
    return std::string(tail.substr(0, cut)) + "…";
}

std::string plaqueText(std::string_view text, bool isError) {
    if (!isError || text.substr(0, std::string_view("ОШИБКА").size()) != "ОШИБКА") return std::string(text);
    const std::size_t at = text.rfind(dash);
    if (at == std::string_view::npos) return std::string(text);
    return shortenError(text.substr(at + dash.size()));
}

std::vector<std::wstring> plaqueLines(std::wstring_view text, std::size_t m) {
    // With m = 0 the splitting loop below would remove nothing from the word and never end.
    if (m == 0) m = 1;
    std::vector<std::wstring> lines;
    std::wstring line;
    auto addWord = [&](std::wstring_view word) {
        if (word.empty()) return;
        if (!line.empty() && line.size() + 1 + word.size() > m) {
            lines.push_back(line);
            line.clear();
        }
        // Emits full lines of m; the remainder, if there is one, starts a line that later words
        // can join.
        while (word.size() > m) {
            if (!line.empty()) {
                lines.push_back(line);
                line.clear();
            }
            lines.emplace_back(word.substr(0, m));
            word.remove_prefix(m);
        }
        if (!line.empty()) line += L' ';
        line += word;
    };
    std::size_t start = 0;
    // Runs one past the end so that the last word is closed as well. Runs of blanks give empty
    // words, which addWord ignores.
    for (std::size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == L' ') {
            addWord(text.substr(start, i - start));
            start = i + 1;
        }
    if (!line.empty()) lines.push_back(line);
    if (lines.size() > plaqueMaxLines) {
        lines.resize(plaqueMaxLines);
        // Added after the wrap, so the fourth line can be m + 1 units long.
        lines.back() += L"…";
    }
    return lines;
}
