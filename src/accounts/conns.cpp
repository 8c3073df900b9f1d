#include "accounts/conns.h"

#include <algorithm>

#include "core/data_folder.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "core/symbols.h"
#include "core/texts.h"
#include "core/day_log.h"
#include "settings/text_lines.h"

std::string connsText(const std::vector<ConnEntry>& list) {
    std::string o;
    for (const ConnEntry& c : list) {
        if (c.market < 0 || c.market >= marketCount) continue;
        std::string name = toUtf8(c.name);
        for (char& ch : name)
            if (static_cast<unsigned char>(ch) < ' ' || ch == 0x7F) ch = ' ';
        o += std::string(marketTable[c.market].code) + " " + (c.on ? "1" : "0") + " " + std::to_string(c.rgb) + " " +
             (c.demo ? "1" : "0") + (c.autoConnect ? "1" : "0") + "x " + name + "\n";
    }
    return o;
}

bool connsSave() {
    // Saved from the settings window's clicks: the disk is the writer thread's business.
    queueFileWrite(dataDir() + L"\\conns.txt", connsText(connsList));
    return true;
}

std::optional<std::wstring> firstConnName(Exch e) {
    for (const ConnEntry& c : connsList)
        if (c.market == e) return c.name;
    return std::nullopt;
}

void installConnHooks() { connNameHook = firstConnName; }

bool inMarketFilter(const SymbolInfo& s, Exch chosenMarket, std::wstring_view filter) {
    const auto conn = std::find_if(connsList.begin(), connsList.end(),
                                   [&](const ConnEntry& c) { return c.market == s.market && c.on; });
    if (conn == connsList.end()) return false;
    if (chosenMarket >= 0) return chosenMarket == s.market;
    if (filter.empty()) return true;
    const std::string want = upper(filter);
    if (upper(marketName(s.market)).find(want) != std::string::npos) return true;
    if (s.market < 0 || s.market >= marketCount) return false;
    return upper(marketTable[s.market].name).find(want) != std::string::npos;
}

namespace {

bool isWordBlank(char c) { return c == ' ' || c == '\t'; }

// The next blank-separated word of `s` from `pos`; pos moves past it.
std::string_view nextWord(std::string_view s, std::size_t& pos) {
    while (pos < s.size() && isWordBlank(s[pos])) ++pos;
    const std::size_t from = pos;
    while (pos < s.size() && !isWordBlank(s[pos])) ++pos;
    return s.substr(from, pos - from);
}

bool isFlagDigit(char c) { return c == '0' || c == '1'; }

// Cuts a UTF-8 text to at most n bytes on a character boundary.
void cutUtf8(std::string& s, std::size_t n) {
    if (s.size() <= n) return;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s.resize(n);
}

}  // namespace

std::vector<std::string> connsParse(std::string_view text, std::vector<ConnEntry>& out) {
    std::vector<std::string> notes;
    std::size_t skipped = 0;
    // A damaged file could hold any number of bad lines: the first few are
    // named, the rest only counted.
    constexpr std::size_t namedLines = 10;
    auto skip = [&](std::size_t n, const char* why) {
        if (++skipped <= namedLines)
            notes.push_back("conns.txt: строка " + std::to_string(n) + " пропущена (" + why + ")");
    };
    const auto lines = textLines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        std::size_t pos = 0;
        const std::string_view code = nextWord(line, pos);
        if (code.empty() && pos >= line.size()) continue;   // blank line
        int32_t enabled = 0, rgb = 0;
        if (!parseInt(nextWord(line, pos), enabled) || !parseInt(nextWord(line, pos), rgb)) {
            skip(i + 1, "неполная строка или неверное число");
            continue;
        }
        Exch e = -1;
        if (!parseMarket(code, e)) {
            skip(i + 1, "неизвестный рынок");
            continue;
        }
        std::string_view rest = line.substr(pos);
        if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
        ConnEntry c;
        c.market = e;
        c.fresh = false;
        c.demo = false;
        c.autoConnect = true;
        std::string_view name = rest;
        if (rest.size() >= 3 && rest[2] == 'x' && isFlagDigit(rest[0]) && isFlagDigit(rest[1]) &&
            (rest.size() == 3 || rest[3] == ' ')) {
            c.demo = rest[0] == '1';
            c.autoConnect = rest[1] == '1';
            name = rest.size() > 4 ? rest.substr(4) : std::string_view{};
        }
        c.on = enabled != 0 && c.autoConnect;
        c.rgb = rgb;
        std::string utf8(name);
        bool control = false;
        for (char& ch : utf8)
            if (static_cast<unsigned char>(ch) < ' ' || ch == 0x7F) {
                ch = ' ';
                control = true;
            }
        if (control) notes.push_back("conns.txt: строка " + std::to_string(i + 1) + ": управляющие символы в имени заменены пробелами");
        if (utf8.size() > maxConnNameBytes) {
            cutUtf8(utf8, maxConnNameBytes);
            notes.push_back("conns.txt: строка " + std::to_string(i + 1) + ": имя длиннее " +
                            std::to_string(maxConnNameBytes) + " байт обрезано");
        }
        c.name = utf8.empty() ? std::wstring(marketTable[e].name) : toWide(utf8);
        out.push_back(std::move(c));
    }
    if (skipped > namedLines)
        notes.push_back("conns.txt: ещё пропущено строк: " + std::to_string(skipped - namedLines));
    return notes;
}

bool connsLoad() {
    connsList.clear();
    const std::wstring path = dataDir() + L"\\conns.txt";
    const FileHead f = loadStateFile(path, maxConnsFileBytes);
    // Only a missing file lets start-up make connections of its own: one that
    // is there but unreadable is the user's list, kept aside before any save.
    if (f.missing()) return false;
    const std::vector<std::string> notes = connsParse(f.text, connsList);
    for (const std::string& note : notes) DayLog::write(note, true);
    if (!notes.empty()) keepAsideBeforeWrite(path, "строки пропущены");
    return true;
}
