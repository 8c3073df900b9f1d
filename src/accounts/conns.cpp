#include "accounts/conns.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>

#include "core/data_folder.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/symbols.h"
#include "core/texts.h"
#include "core/day_log.h"
#include "settings/text_lines.h"
#include "venues/exchange_keys.h"

std::string connsText(const std::vector<Conn>& list) {
    std::string o;
    for (const Conn& c : list) {
        if (c.exch < 0 || c.exch >= marketCount) continue;
        std::string name = toUtf8(c.name);
        for (char& ch : name)
            if (static_cast<unsigned char>(ch) < ' ' || ch == 0x7F) ch = ' ';
        o += std::string(marketTable[c.exch].code) + " " + (c.enabled ? "1" : "0") + " " + std::to_string(c.color) + " " +
             (c.demo ? "1" : "0") + (c.autoConnect ? "1" : "0") + "x " + name + "\n";
    }
    return o;
}

bool connsSave() {
    // Saved from the settings window's clicks: the disk is the writer thread's business.
    const std::wstring path = dataDir() + L"\\conns.txt";
    setFileWriteFailNote(path, [](const std::string& reason) {
        const std::string text = "Подключения не сохранены: conns.txt не записан (" + reason + ")";
        DayLog::write(text, true);
        appJournal.add(text, true, false, {});
    });
    queueFileWrite(path, connsText(conns));
    return true;
}

std::optional<std::wstring> firstConnName(Exch e) {
    for (const Conn& c : conns)
        if (c.exch == e) return c.name;
    return std::nullopt;
}

void installConnHooks() { connNameHook = firstConnName; }

bool inMarketFilter(const SymbolInfo& s, Exch chosenMarket, std::wstring_view filter) {
    const auto conn = std::find_if(conns.begin(), conns.end(),
                                   [&](const Conn& c) { return c.exch == s.market && c.enabled; });
    if (conn == conns.end()) return false;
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

std::vector<std::string> connsParse(std::string_view text, std::vector<Conn>& out) {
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
        Conn c;
        c.exch = e;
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
        c.enabled = enabled != 0 && c.autoConnect;
        c.color = rgb;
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
    conns.clear();
    const std::wstring path = dataDir() + L"\\conns.txt";
    const FileHead f = loadStateFile(path, maxConnsFileBytes);
    // Only a missing file lets start-up make connections of its own: one that
    // is there but unreadable is the user's list, kept aside before any save.
    if (f.missing()) return false;
    const std::vector<std::string> notes = connsParse(f.text, conns);
    for (const std::string& note : notes) DayLog::write(note, true);
    if (!notes.empty()) keepAsideBeforeWrite(path, "строки пропущены");
    return true;
}

namespace {

struct ConnLogLines {
    std::mutex mu;
    std::deque<std::wstring> lines;
};

ConnLogLines& connLogLinesStore() {
    static auto* store = new ConnLogLines();   // written by detached key-check threads until exit
    return *store;
}

bool validConn(int index) { return index >= 0 && index < static_cast<int>(conns.size()); }

}  // namespace

std::function<void(const std::wstring&)> connLogHook;

void connLog(const std::wstring& text) {
    if (connLogHook) connLogHook(text);
    DayLog::write("[Подключения] " + toUtf8(text), false);
    const LocalStamp t = connLogClock ? connLogClock() : localNow();
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d] ", t.hour, t.minute, t.second);
    ConnLogLines& log = connLogLinesStore();
    std::lock_guard<std::mutex> lock(log.mu);
    log.lines.push_back(toWide(stamp) + text);
    while (log.lines.size() > connLogMax) log.lines.pop_front();
}

std::vector<std::wstring> connLogLines() {
    ConnLogLines& log = connLogLinesStore();
    std::lock_guard<std::mutex> lock(log.mu);
    return {log.lines.begin(), log.lines.end()};
}

std::vector<std::wstring> connLogNewest(std::size_t n) {
    ConnLogLines& log = connLogLinesStore();
    std::lock_guard<std::mutex> lock(log.mu);
    const std::size_t from = log.lines.size() > n ? log.lines.size() - n : 0;
    return {log.lines.begin() + static_cast<std::ptrdiff_t>(from), log.lines.end()};
}

float connCardHeight(Exch market) {
    const KeySpec* row = keySpecFor(market);
    return row ? 32.0f * static_cast<float>(row->fields.size()) + 308.0f : 246.0f;
}

RectF connCardRect(float left, float top, float right, int index) {
    auto height = [](int i) {
        const Conn& c = conns[i];
        return 40.0f + (c.expanded ? connCardHeight(c.exch) : 0.0f);
    };
    if (index < connsScroll) return {left, top - 10000.0f, right, top - 10000.0f + 38.0f};
    float y = top;
    for (int i = std::max(connsScroll, 0); i < index && i < static_cast<int>(conns.size()); ++i) y += height(i);
    const float h = validConn(index) ? height(index) : 40.0f;
    return {left, y, right, y + h - 2.0f};
}

void setConnColor(int index, std::int32_t color) {
    if (!validConn(index)) return;
    conns[index].color = color;
    connsSave();
}

void toggleAutoConnect(int index) {
    if (!validConn(index)) return;
    conns[index].autoConnect = !conns[index].autoConnect;
    connsSave();
}

void deleteConn(int index) {
    if (!validConn(index)) return;
    const std::wstring name = conns[index].name;
    const Exch market = conns[index].exch;
    const std::wstring question = L"Удалить подключение «" + name + L"»? Ключи биржи остаются сохранёнными.";
    if (!connHooks.ask || !connHooks.ask(question, AskIcon::Question)) return;
    connLog(L"[" + name + L"] Удалено");
    // The question ran a message loop: the list may have changed meanwhile.
    if (!validConn(index) || conns[index].exch != market || conns[index].name != name) return;
    conns.erase(conns.begin() + index);
    const bool another = std::any_of(conns.begin(), conns.end(), [&](const Conn& c) { return c.exch == market; });
    if (!another && connHooks.clearPanels) connHooks.clearPanels(market);
    connsSave();
    if (connHooks.layoutChanged) connHooks.layoutChanged();
}

std::string symbolCopyText(const SymbolInfo& s) {
    const KeySpec* row = keySpecFor(s.market);
    std::string key;
    if (row)
        key = row->prefix;
    else if (s.market >= 0 && s.market < marketCount)
        key = marketTable[s.market].code;
    const bool spot = s.market >= 0 && s.market < marketCount && marketTable[s.market].spot;
    return key + ":" + (spot ? "S" : "F") + ":" + s.base + s.quote;
}
