/*
 * Holds the list of screener templates and keeps it in screeners.txt, one line of tab-separated
 * columns each. Loading splits a line and fills a template column by column; shorter lines of
 * older files leave the later fields at their defaults, while saving writes all 30 columns. Other
 * code finds templates by name. The sound and notify switches save at once, whereas appending a
 * template leaves the save to the caller. The end of the file builds a panel's label and wraps and
 * collects wide texts.
 */
#include "features/screener/scr_template.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "settings/text_lines.h"

// Pointers and references handed out by the functions below point into this vector and end when it
// grows.
std::vector<ScrTemplate> scrTemplates;
// When set, it takes the place of the file write in screenersSave().
std::function<void()> screenersSaveHook;

namespace {

constexpr std::size_t minFields = 10;

std::wstring screenersPath() { return dataDir() + L"\\screeners.txt"; }

// The C library's conversions, as the file has always been read: a field
// that is no number reads as 0 and then meets the limit of its column. An
// integer beyond 32 bits is held at the nearest end instead of wrapping.
std::int32_t intOf(const std::string& s) {
    errno = 0;
    // Reads the leading digits and stops at the first other character: "12x" gives 12, "x" gives
    // 0. "3000000000" is held at 2147483647.
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    return static_cast<std::int32_t>(
        std::clamp<long long>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}
double numOf(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

std::string numText(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

// Empty pieces are kept, so columns hold their positions: "a,,b" gives three pieces, and an empty
// text gives one empty piece. The result is never empty.
std::vector<std::string> splitAt(std::string_view s, char sep) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = s.find(sep, from);
        out.emplace_back(s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) return out;
        from = at + 1;
    }
}

// The lists are written with a comma after each value, so "BTC,USDT," ends in an empty piece,
// which is dropped here. Duplicates merge in the set.
std::set<std::string> textSet(const std::string& field) {
    std::set<std::string> out;
    for (std::string& piece : splitAt(field, ','))
        if (!piece.empty()) out.insert(std::move(piece));
    return out;
}

std::string setText(const std::set<std::string>& s) {
    std::string out;
    for (const std::string& v : s) out += v + ",";
    return out;
}

// Needs at least minFields fields, which the parser checks. Later columns are read in groups, each
// only when the line holds the whole group; otherwise its fields keep their defaults.
ScrTemplate templateOf(const std::vector<std::string>& f) {
    ScrTemplate t;
    const std::size_t n = f.size();
    t.name = f[0];
    for (const std::string& piece : splitAt(f[1], ','))
        if (!piece.empty()) t.markets.insert(intOf(piece));
    t.windowMin = intOf(f[2]);
    // Also catches a field that is no number: it reads as 0 and becomes 1 minute.
    if (t.windowMin <= 0) t.windowMin = 1;
    t.thresholdPct = numOf(f[3]);
    t.direction = intOf(f[4]);
    t.quotes = textSet(f[5]);
    t.marketKind = 0;   // column 7 is not read
    t.minVolumeUsd = numOf(f[7]);
    t.sound = f[8] == "1";
    t.notify = f[9] == "1";
    if (n >= 11) t.highlight = f[10] == "1";
    if (n >= 12) t.highlightSec = std::max(5, intOf(f[11]));
    if (n >= 13) t.frameWidth = std::clamp(intOf(f[12]), 1, 12);
    if (n >= 14) t.gradient = intOf(f[13]) != 0;
    // A line of 15 or 16 fields reads none of these three.
    if (n >= 17) {
        t.soundFromPct = std::max(0.0, numOf(f[14]));
        t.flicker = f[15] == "1";
        t.lifetimeSec = std::clamp(intOf(f[16]), 1, 3600);
    }
    if (n >= 24) {
        // Column 18 is not taken from the file, whatever it holds.
        t.reserved18 = 0;
        t.reserved19 = std::max(1.0, numOf(f[18]));
        t.reserved20 = intOf(f[19]);
        if (t.reserved20 <= 0) t.reserved20 = 1;
        t.reserved21 = std::max(0.0, numOf(f[20]));
        t.reserved22 = std::max(10, intOf(f[21]));
        t.reserved23 = std::max(1.1, numOf(f[22]));
        t.reserved24 = textSet(f[23]);
    }
    if (n >= 26) {
        t.reserved25 = std::max(1.1, numOf(f[24]));
        t.reserved26 = std::max(0.0, numOf(f[25]));
    }
    if (n >= 29) {
        t.reserved27 = std::clamp(intOf(f[26]), 1, 10);
        t.reserved28 = std::clamp(intOf(f[27]), 1, 60);
        t.reserved29 = std::max(0.0, numOf(f[28]));
    }
    if (n >= 30) t.reserved30 = std::max(0.0, numOf(f[29]));
    // Values of older files that meant "off" then.
    if (n <= 25 && t.reserved21 == 50000) t.reserved21 = 0;
    if (n <= 28 && t.reserved22 == 180) t.reserved22 = 600;
    return t;
}

}  // namespace

// The order of the fields is the file format and must match the indices in templateOf. A new
// column belongs at the end, with its own length check there, so that older lines still read.
std::string screenersText(const std::vector<ScrTemplate>& list) {
    std::string out;
    for (const ScrTemplate& t : list) {
        std::string markets;
        for (std::int32_t m : t.markets) markets += std::to_string(m) + ",";
        const std::string fields[] = {t.name,
                                      markets,
                                      std::to_string(t.windowMin),
                                      numText(t.thresholdPct),
                                      std::to_string(t.direction),
                                      setText(t.quotes),
                                      std::to_string(t.marketKind),
                                      numText(t.minVolumeUsd),
                                      t.sound ? "1" : "0",
                                      t.notify ? "1" : "0",
                                      t.highlight ? "1" : "0",
                                      std::to_string(t.highlightSec),
                                      std::to_string(t.frameWidth),
                                      t.gradient ? "1" : "0",
                                      numText(t.soundFromPct),
                                      t.flicker ? "1" : "0",
                                      std::to_string(t.lifetimeSec),
                                      std::to_string(t.reserved18),
                                      numText(t.reserved19),
                                      std::to_string(t.reserved20),
                                      numText(t.reserved21),
                                      std::to_string(t.reserved22),
                                      numText(t.reserved23),
                                      setText(t.reserved24),
                                      numText(t.reserved25),
                                      numText(t.reserved26),
                                      std::to_string(t.reserved27),
                                      std::to_string(t.reserved28),
                                      numText(t.reserved29),
                                      numText(t.reserved30)};
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            if (i > 0) out += '\t';
            out += fields[i];
        }
        out += '\n';
    }
    return out;
}

// Appends to the list without clearing it, so parsing the same text twice doubles its templates.
// `skipped` may be null; it receives line numbers counted from 1, and empty lines are passed over
// without a report.
void screenersParse(std::string_view text, std::vector<ScrTemplate>& list, std::vector<std::size_t>* skipped) {
    const std::vector<std::string_view> lines = textLines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string> fields = splitAt(lines[i], '\t');
        if (fields.size() < minFields) {
            if (skipped && !lines[i].empty()) skipped->push_back(i + 1);
            continue;
        }
        list.push_back(templateOf(fields));
    }
}

void screenersLoad() {
    const std::wstring path = screenersPath();
    const FileHead f = loadStateFile(path);
    // A file that does not open leaves the list as it is.
    if (!f.opened) return;
    std::vector<std::size_t> skipped;
    screenersParse(f.text, scrTemplates, &skipped);
    for (std::size_t n : skipped)
        DayLog::write("screeners.txt: строка " + std::to_string(n) + " не прочитана (меньше 10 полей) — пропущена",
                      true);
    // The next save writes the list without those lines: the file as it was goes aside.
    if (!skipped.empty()) keepAsideBeforeWrite(path, "строки пропущены");
}

void screenersSave() {
    if (screenersSaveHook) {
        screenersSaveHook();
        return;
    }
    // The text is built here, at the call, so later edits to the list need a save of their own.
    queueFileWrite(screenersPath(), screenersText(scrTemplates));
}

ScrTemplate& scrTemplateAppend(const ScrTemplate* from) {
    // A copy, taken before the list grows: `from` may point into scrTemplates, and push_back can
    // move its elements.
    ScrTemplate t = from ? *from : ScrTemplate{};
    // Starts after the list's size and skips taken names: with "Шаблон 1" and "Шаблон 3" present,
    // 3 is tried first, is taken, and the new one becomes "Шаблон 4".
    for (std::size_t n = scrTemplates.size() + 1;; ++n) {
        std::string name = "Шаблон " + std::to_string(n);
        if (scrTemplate(name)) continue;
        t.name = std::move(name);
        scrTemplates.push_back(std::move(t));
        return scrTemplates.back();
    }
}

void scrSoundToggle(std::size_t position) {
    // A position past the end changes nothing and saves nothing.
    if (position >= scrTemplates.size()) return;
    scrTemplates[position].sound = !scrTemplates[position].sound;
    screenersSave();
}

void scrNotifyToggle(std::size_t position) {
    if (position >= scrTemplates.size()) return;
    scrTemplates[position].notify = !scrTemplates[position].notify;
    screenersSave();
}

// The first template of that name wins. The pointer holds only until the list changes, so look it
// up again rather than keep it.
const ScrTemplate* scrTemplate(const std::string& name) {
    for (const auto& t : scrTemplates)
        if (t.name == name) return &t;
    return nullptr;
}

// A stopped panel that watches falls of 3 % in 1 minute reads "↓ 3%/1м ·стоп" when compact, else
// "↓ 3.0% за 1 мин  (остановлен)".
std::wstring scrTemplateLabel(const Panel& panel, bool compact) {
    const ScrTemplate* t = scrTemplate(panel.scrName);
    if (!t) return L"шаблон не найден";
    const wchar_t* mark = t->direction == 1 ? L"↑" : t->direction == 2 ? L"↓" : L"↑↓";
    const wchar_t* suffix = panel.scrOn ? L"" : compact ? L" ·стоп" : L"  (остановлен)";
    // Numbers through the narrow printf: "C"-locale texts in both builds.
    char pct[48], mins[16];
    std::snprintf(pct, sizeof pct, compact ? "%g" : "%.1f", t->thresholdPct);
    std::snprintf(mins, sizeof mins, "%d", t->windowMin);
    // Widened character by character, which is enough for the ASCII that these formats print.
    const std::wstring p(pct, pct + std::strlen(pct)), m(mins, mins + std::strlen(mins));
    std::wstring s = std::wstring(mark) + L" " + p + (compact ? L"%/" + m + L"м" : L"% за " + m + L" мин");
    return s + suffix;
}

// Adds one word to the line being built and empties `word`. Full lines go to `lines`; the last one
// stays in `line` for the caller to take. At width 5, "ab" followed by "cdefghij" gives the lines
// "ab" and "cdefg" and leaves "hij".
void wrapWord(std::wstring& word, std::wstring& line, int width, std::vector<std::wstring>& lines) {
    // At least 1: with a width of 0 the splitting loop below would cut off nothing and never end.
    const std::size_t w = static_cast<std::size_t>(std::max(1, width));
    if (!line.empty() && line.size() + 1 + word.size() > w) {
        lines.push_back(std::move(line));
        line.clear();
    }
    // `line` is empty whenever this loop runs, because a word longer than the width has already
    // pushed it out above. The pieces therefore keep their order.
    while (word.size() > w) {
        lines.push_back(word.substr(0, w));
        word.erase(0, w);
    }
    if (!word.empty()) {
        if (!line.empty()) line += L' ';
        line += word;
    }
    word.clear();
}

// Keeps the order of first appearance; empty texts are not added.
void addUnique(std::vector<std::wstring>& list, const std::wstring& text) {
    if (text.empty() || std::find(list.begin(), list.end(), text) != list.end()) return;
    list.push_back(text);
}
