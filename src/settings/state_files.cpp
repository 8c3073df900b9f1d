#include "settings/state_files.h"

#include <algorithm>
#include <cmath>

#include "core/data_folder.h"
#include "core/dates.h"
#include "core/day_log.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "core/mono_clock.h"
#include "settings/text_lines.h"

std::map<std::string, int32_t, std::less<>> clusterMinutes;
ComboOptions comboOptions;
std::set<std::string, std::less<>> comboExcluded;
std::vector<std::string> comboPairs;
std::map<std::string, double, std::less<>> fillMultipliers;
std::map<std::string, PanelMemo, std::less<>> panelMemos;
std::map<std::string, double, std::less<>> stopPctByCoin;
std::function<void(const std::string& key)> stopPctHook;
std::vector<RunPeriod> runPeriods;

namespace {

std::wstring pathOf(const char* name) { return dataDir() + L"\\" + toWide(name); }

// Saved on every click (and by the live account's thread): the background
// writer takes the disk off the caller's thread.
bool save(const char* name, const std::string& text) {
    queueFileWrite(pathOf(name), text);
    return true;
}

void logLeftOut(const char* name, const Lines& lines) {
    for (std::size_t n : lines)
        DayLog::write(std::string(name) + ": строка " + std::to_string(n) +
                          " не прочитана (неверное значение) — пропущена",
                      true);
    // The next save writes the table without those lines.
    if (!lines.empty()) keepAsideBeforeWrite(pathOf(name), "строки пропущены");
}

// Reads "key number" lines: every pair on a line is offered to `take`; a line
// with a word where a number belongs is left out from there on.
template <class T, class Read, class Take>
Lines pairLines(std::string_view text, Read read, Take take) {
    Lines bad;
    const auto lines = textLines(text);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        LineWords w(lines[n]);
        std::string_view key;
        while (w.next(key)) {
            T v{};
            if (!read(w, v)) {
                bad.push_back(n + 1);
                break;
            }
            take(std::string(key), v);
        }
    }
    return bad;
}

}  // namespace

// --- clusters.txt

std::string clustersText(const std::map<std::string, int32_t, std::less<>>& t) {
    std::string o;
    for (const auto& [k, m] : t) o += k + " " + std::to_string(m) + "\r\n";
    return o;
}

Lines clustersParse(std::string_view text, std::map<std::string, int32_t, std::less<>>& t) {
    return pairLines<int32_t>(text, nextInt, [&](std::string k, int32_t m) {
        if (m >= 1 && m <= 1440) t[std::move(k)] = m;
    });
}

bool clustersSave() { return save("clusters.txt", clustersText(clusterMinutes)); }
void clustersLoad() { logLeftOut("clusters.txt", clustersParse(loadStateFile(pathOf("clusters.txt")).text, clusterMinutes)); }

// --- combo files

std::string comboText(const ComboOptions& o) {
    std::string s = std::to_string(o.ladders) + "\r\n";
    for (int32_t e : o.leftOut) s += std::to_string(e) + " ";
    s += "\r\nv2";
    for (int32_t v : {o.chartPos, o.chartPct, o.heightPx, o.widthPx, int32_t(o.pinned)}) s += " " + std::to_string(v);
    return s + "\r\n";
}

void comboParse(std::string_view text, ComboOptions& o) {
    const auto lines = textLines(text);
    int32_t v = 0;
    if (!lines.empty()) {
        LineWords w(lines[0]);
        if (nextInt(w, v)) o.ladders = std::clamp(v, 1, 200);
    }
    if (lines.size() > 1) {
        LineWords w(lines[1]);
        while (nextInt(w, v)) o.leftOut.insert(v);
    }
    if (lines.size() > 2) {
        LineWords w(lines[2]);
        std::string_view tag;
        if (w.next(tag) && tag == "v2") {
            int32_t* fields[] = {&o.chartPos, &o.chartPct, &o.heightPx, &o.widthPx};
            bool all = true;
            for (int32_t* f : fields)
                if (!(all = nextInt(w, *f))) break;
            if (all && nextInt(w, v)) o.pinned = v != 0;
        }
    }
    o.chartPos = o.chartPos <= 0 ? 0 : o.chartPos == 1 ? 1 : 2;
    o.chartPct = std::clamp(o.chartPct, 5, 80);
    o.heightPx = std::max(o.heightPx, 0);
    o.widthPx = std::clamp(o.widthPx, 60, 1000);
}

bool comboSave() { return save("combo.txt", comboText(comboOptions)); }

bool comboExSave() {
    std::string s;
    for (const auto& k : comboExcluded) s += k + "\r\n";
    return save("combo_ex.txt", s);
}

void comboExRemove(std::string_view key) {
    if (const auto it = comboExcluded.find(key); it != comboExcluded.end()) comboExcluded.erase(it);
    comboExSave();
}

bool comboPairsSave() {
    std::string s;
    for (const auto& line : comboPairs) s += line + "\r\n";
    return save("combo_pairs.txt", s);
}

void comboLoad() {
    comboParse(loadStateFile(pathOf("combo.txt")).text, comboOptions);
    const std::string ex = loadStateFile(pathOf("combo_ex.txt")).text;
    for (std::string_view line : textLines(ex))
        if (!line.empty()) comboExcluded.insert(std::string(line));
    const std::string pairs = loadStateFile(pathOf("combo_pairs.txt")).text;
    for (std::string_view line : textLines(pairs))
        if (!splitUpper(line).empty()) comboPairs.emplace_back(line);
}

void comboStep(ComboOptions& o, ComboStep step) {
    switch (step) {
    case ComboStep::LaddersUp: o.ladders = std::min(o.ladders + 1, 200); break;
    case ComboStep::LaddersDown: o.ladders = std::max(o.ladders - 1, 1); break;
    case ComboStep::ChartNext: o.chartPos = (o.chartPos + 1) % 3; break;
    case ComboStep::ChartPrev: o.chartPos = (o.chartPos + 2) % 3; break;
    case ComboStep::ChartUp: o.chartPct = std::min(o.chartPct + 5, 80); break;
    case ComboStep::ChartDown: o.chartPct = std::max(o.chartPct - 5, 5); break;
    case ComboStep::HeightUp: o.heightPx = o.heightPx == 0 ? 500 : std::min(o.heightPx + 50, 3000); break;
    case ComboStep::HeightDown: o.heightPx = o.heightPx <= 300 ? 0 : o.heightPx - 50; break;
    case ComboStep::WidthUp: o.widthPx = std::min(o.widthPx + 10, 1000); break;
    case ComboStep::WidthDown: o.widthPx = std::max(o.widthPx - 10, 60); break;
    case ComboStep::Pinned: o.pinned = !o.pinned; break;
    }
    if (&o == &comboOptions) comboSave();
}

// --- fill.txt

std::string fillText(const std::map<std::string, double, std::less<>>& t) {
    std::string o;
    for (const auto& [k, m] : t) o += k + " " + numG(m) + "\r\n";
    return o;
}

Lines fillParse(std::string_view text, std::map<std::string, double, std::less<>>& t) {
    return pairLines<double>(text, nextDouble, [&](std::string k, double m) {
        if (m > 0) t[std::move(k)] = m;
    });
}

bool fillSave() { return save("fill.txt", fillText(fillMultipliers)); }
void fillLoad() { logLeftOut("fill.txt", fillParse(loadStateFile(pathOf("fill.txt")).text, fillMultipliers)); }

std::string fillWheelStep(const std::string& key, bool up) {
    const auto it = fillMultipliers.find(key);
    const double m = std::clamp((it == fillMultipliers.end() ? 1.0 : it->second) * (up ? 1.25 : 0.8), 0.05, 20.0);
    fillMultipliers[key] = m;
    fillSave();
    return "Заполненность: полная полоса = " + std::to_string(std::lround(m * 100)) + "% крупнейшего объёма";
}

// --- markets.txt

std::string marketsText(const std::map<std::string, PanelMemo, std::less<>>& t) {
    std::string o;
    for (const auto& [k, m] : t) {
        o += k + " " + std::to_string(m.volIdx) + " " + std::to_string(m.dyn);
        // Working volumes are the user's own amounts: written to read back exactly.
        for (double v : m.vols) o += " " + numExact(v);
        o += "\r\n";
    }
    return o;
}

Lines marketsParse(std::string_view text, std::map<std::string, PanelMemo, std::less<>>& t) {
    Lines bad;
    const auto lines = textLines(text);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        LineWords w(lines[n]);
        std::string_view key;
        while (w.next(key)) {
            PanelMemo m;
            bool ok = nextInt(w, m.volIdx) && nextInt(w, m.dyn);
            for (double& v : m.vols) ok = ok && nextDouble(w, v);
            if (!ok) {
                bad.push_back(n + 1);
                break;
            }
            m.volIdx = std::clamp(m.volIdx, 0, 4);
            m.dyn = std::clamp(m.dyn, 0, 3);
            t[std::string(key)] = m;
        }
    }
    return bad;
}

bool marketsSave() { return save("markets.txt", marketsText(panelMemos)); }
void marketsLoad() { logLeftOut("markets.txt", marketsParse(loadStateFile(pathOf("markets.txt")).text, panelMemos)); }

// --- stoprange.txt

// The user's own percentages: written to read back exactly, as markets.txt.
std::string stopRangeText(const std::map<std::string, double, std::less<>>& t) {
    std::string o;
    for (const auto& [k, pct] : t) o += k + " " + numExact(pct) + "\r\n";
    return o;
}

// Every value is kept as read: a negative one erases the coin from the live
// account's copy when start-up hands the table over.
Lines stopRangeParse(std::string_view text, std::map<std::string, double, std::less<>>& t) {
    return pairLines<double>(text, nextDouble, [&](std::string k, double v) { t[std::move(k)] = v; });
}

bool stopRangeSave() { return save("stoprange.txt", stopRangeText(stopPctByCoin)); }
void stopRangeLoad() {
    logLeftOut("stoprange.txt", stopRangeParse(loadStateFile(pathOf("stoprange.txt")).text, stopPctByCoin));
}

void stopPctCommit(const std::string& key, double pct) {
    if (std::isnan(pct) || pct < 0)
        stopPctByCoin.erase(key);
    else
        stopPctByCoin[key] = std::min(pct, 50.0);
    stopRangeSave();
    if (stopPctHook) stopPctHook(key);
}

// --- trades.txt

std::string tradesText(const DealStarts& t) {
    std::string o;
    for (const auto& [k, ms] : t) o += k + " " + std::to_string(ms) + "\r\n";
    return o;
}

Lines tradesParse(std::string_view text, DealStarts& t) {
    return pairLines<int64_t>(text, nextInt64, [&](std::string k, int64_t ms) { t[std::move(k)] = ms; });
}

bool tradesSave(const DealStarts& t) { return save("trades.txt", tradesText(t)); }

DealStarts tradesLoad() {
    DealStarts t;
    logLeftOut("trades.txt", tradesParse(loadStateFile(pathOf("trades.txt")).text, t));
    return t;
}

// --- sessions.txt

namespace {
constexpr int64_t sessionsEveryMs = 60000;
bool sessionsRan = false;
int64_t sessionsLastTick = 0;
}  // namespace

std::string sessionsText(const std::vector<RunPeriod>& t) {
    std::string o;
    for (const auto& p : t) o += std::to_string(p.startMs) + " " + std::to_string(p.endMs) + "\r\n";
    return o;
}

Lines sessionsParse(std::string_view text, std::vector<RunPeriod>& t) {
    Lines bad;
    const auto lines = textLines(text);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        LineWords w(lines[n]);
        while (!w.atEnd()) {
            RunPeriod p;
            if (!nextInt64(w, p.startMs) || !nextInt64(w, p.endMs)) {
                bad.push_back(n + 1);
                break;
            }
            t.push_back(p);
        }
    }
    return bad;
}

void sessionsStep(int64_t tickMs, int64_t nowMs) {
    if (sessionsRan && tickMs - sessionsLastTick < sessionsEveryMs) return;
    if (!sessionsRan) {
        runPeriods.clear();
        logLeftOut("sessions.txt", sessionsParse(loadStateFile(pathOf("sessions.txt")).text, runPeriods));
        if (runPeriods.size() > maxRunPeriods)
            runPeriods.erase(runPeriods.begin(), runPeriods.end() - maxRunPeriods);
        runPeriods.push_back({nowMs, nowMs});
        sessionsRan = true;
    }
    sessionsLastTick = tickMs;
    runPeriods.back().endMs = nowMs + sessionsEveryMs;
    save("sessions.txt", sessionsText(runPeriods));
}

void sessionsLoad() { sessionsStep(uptimeMs(), nowMs()); }

void sessionsReset() {
    sessionsRan = false;
    sessionsLastTick = 0;
    runPeriods.clear();
}
