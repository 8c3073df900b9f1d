/*
 * Records algorithm switches in a list and in a text file that mirrors it. A new switch is
 * formatted once, added to both the list and the cached file text, and the whole text is queued
 * for writing. Start-up parses the file, drops what is too old and rebuilds the cache from the
 * entries kept, while clearing empties both. Whatever changes algoHistory must therefore change
 * fileText too, or the next write puts a different history on disk. The entry's own methods look
 * up the coin's open ladder and present settings at the time of the call.
 */
#include "features/algos/algo_hist.h"

#include <charconv>

#include "core/data_folder.h"
#include "core/dates.h"
#include "core/day_log.h"
#include "core/file_writer.h"
#include "core/globals.h"
#include "core/journal.h"
#include "features/algos/algo_edit.h"
#include "features/algos/algo_hist_window.h"
#include "features/algos/algo_runtime.h"
#include "ladder/panel.h"
#include "settings/text_lines.h"
#include "ui/win.h"

std::vector<AlgoHistEntry> algoHistory;

namespace {

constexpr std::int32_t algoHistWinKind = 12;

// The file's text as last queued, so that an addition appends to it
// instead of formatting every entry again.
std::string fileText;

// Replaces the whole file, so fileText must already hold the change when this is called.
void queueFile() { queueFileWrite(algoHistPath(), fileText); }

// Succeeds only when the whole field is one number in the range of T: "12x", " 12", an empty field
// and an overflowing value all fail.
template <class T>
bool decimal(std::string_view s, T& out) {
    if (s.empty()) return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

void redrawWindow() {
    for (Win* w : winList)
        if (w->kind == algoHistWinKind) w->invalidate();
}

}  // namespace

// Replaces one character by one blank, so CR LF becomes two blanks and the length stays the same.
std::string algoHistField(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return s;
}

Panel* AlgoHistEntry::findLadder() const {
    // The panel id alone is not enough: that panel may have closed or may show another coin by
    // now, so it is checked against the key.
    if (Panel* own = panelOf(panelId); own && algoLadderOf(*own, coinKey)) return own;
    for (const auto& [id, p] : panelRegistry)
        if (p && algoLadderOf(*p, coinKey)) return p.get();
    return nullptr;
}

// The present text goes through algoHistField as the stored one did; otherwise a TAB in it would
// look like a change of settings.
bool AlgoHistEntry::cfgChanged() const { return algoHistField(algoCfgToText(algoCfgByKey(coinKey))) != settingsText; }

bool AlgoHistEntry::isOn() const {
    const Panel* ladder = findLadder();
    if (!ladder) {
        appJournal.add("Стакан " + coinKey + " не открыт — откройте его (⇄, ⧉ или V), затем «Включить»", true);
        return false;
    }
    return algoOnForCoin(coinKey) || algoOnSet.count(ladder->id) != 0;
}

std::string algoHistLine(const AlgoHistEntry& e) {
    return std::to_string(e.timeMs) + "\t" + (e.on ? "1" : "0") + "\t" + e.coinKey + "\t" + std::to_string(e.kind) +
           "\t" + std::to_string(e.panelId) + "\t" + e.settingsText + "\t" + e.reason + "\n";
}

void algoHistAdd(const Panel* panel, bool on, std::string_view reason) {
    if (!panel || !panel->market) return;
    AlgoHistEntry e;
    e.timeMs = nowMs();
    e.on = on;
    e.coinKey = algoHistField(panel->key);
    const AlgoCfg& cfg = algoCfgByKey(panel->key);
    e.kind = cfg.kind;
    e.panelId = panel->id;
    e.settingsText = algoHistField(algoCfgToText(cfg));
    e.reason = algoHistField(reason);
    // The line is formatted before the move below, which takes the strings out of e.
    fileText += algoHistLine(e);
    algoHistory.push_back(std::move(e));
    queueFile();
    redrawWindow();
}

// Appends to `out` without clearing it. An entry past the age limit is dropped silently and does
// not count as bad.
std::size_t algoHistParse(std::string_view text, std::int64_t now, std::vector<AlgoHistEntry>& out) {
    std::size_t bad = 0;
    for (std::string_view line : textLines(text)) {
        // A blank line is neither an entry nor an error.
        if (line.empty()) continue;
        std::string_view f[7];
        std::size_t n = 0, from = 0;
        // Cuts at most seven fields; n stays below 7 when the line runs out of TABs first, and the
        // check below then rejects it.
        while (n < 7) {
            const std::size_t tab = line.find('\t', from);
            f[n++] = line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from);
            if (tab == std::string_view::npos) break;
            from = tab + 1;
        }
        AlgoHistEntry e;
        if (n < 7 || !decimal(f[0], e.timeMs) || !decimal(f[3], e.kind) || !decimal(f[4], e.panelId)) {
            ++bad;
            continue;
        }
        // The seventh field ends at the next TAB: later fields are not read.
        e.on = f[1] == "1";
        // The fields are views into the caller's text, so the entry takes copies that outlive it.
        e.coinKey = std::string(f[2]);
        e.settingsText = std::string(f[5]);
        e.reason = std::string(f[6]);
        // Overflow-safe: a time far in the past is older than the limit.
        if (e.timeMs < now && static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(e.timeMs) >
                                  static_cast<std::uint64_t>(algoHistKeepMs))
            continue;
        out.push_back(std::move(e));
    }
    return bad;
}

void algoHistLoad() {
    const FileHead file = loadStateFile(algoHistPath(), maxAlgoHistFileBytes);
    const std::size_t bad = algoHistParse(file.text, nowMs(), algoHistory);
    if (bad) DayLog::write("algohist.txt: пропущено строк: " + std::to_string(bad), true);
    // Rebuilt from the entries instead of the text read, so bad lines, old lines and surplus
    // fields disappear from the file.
    fileText.clear();
    for (const AlgoHistEntry& e : algoHistory) fileText += algoHistLine(e);
    // The 30 days are kept once per start; a file that could not be read
    // whole is kept aside by the loader before this rewrite.
    queueFile();
}

void algoHistClear() {
    algoHistory.clear();
    fileText.clear();
    queueFile();
    // The old scroll offset would point past the end of the emptied list.
    ahScroll = 0;
}

void algoRestoreSummary(const std::vector<AlgoHistEntry>& entries) {
    int count = 0;
    // findLadder is asked first because isOn writes a journal error for a coin without an open
    // ladder; the summary must not add one per closed coin.
    for (const AlgoHistEntry& e : entries)
        if (e.findLadder() && !algoOnForCoin(e.coinKey) && e.isOn()) ++count;
    appJournal.add("История алгоритмов: включено " + std::to_string(count), false, true);
}
