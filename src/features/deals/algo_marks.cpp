/*
 * Reads algomarks.txt into marks per symbol key, writes it back without the expired ones, and
 * finds the marks that explain a deal's legs. Matching has two routes with the same rules:
 * dealAlgos tries every mark of the key, while AlgoMarkIndex first narrows them by price in a
 * sorted copy. The functions over a whole deal take either route, depending on whether an index is
 * passed. The index copies a key's marks from algoMarks on first use, so algoMarksLoad has to run
 * before it.
 */
#include "features/deals/algo_marks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>

#include "core/data_folder.h"
#include "core/dates.h"
#include "core/day_log.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "core/symbols.h"
#include "settings/text_lines.h"
#include "ui/shared_geometry.h"

std::map<std::string, std::vector<AlgoMark>> algoMarks;

namespace {

// One millisecond under 30 days, compared with >, so a mark exactly 2592000000 ms old is already
// dropped.
constexpr std::int64_t keepMs = 2591999999;       // 30 days
constexpr std::int64_t afterLegMs = 5000;
constexpr std::int64_t beforeLegMs = 604799999;   // 7 days

std::wstring filePath() { return dataDir() + L"\\algomarks.txt"; }

}  // namespace

// Marks are appended, so whatever the caller's map already holds stays in it.
std::vector<std::size_t> algoMarksParse(const std::string& text, std::int64_t now,
                                        std::map<std::string, std::vector<AlgoMark>>& marks) {
    std::vector<std::size_t> bad;
    const auto lines = textLines(text);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        LineWords w(lines[n]);
        // A blank line is no error, but n still counts it, so the numbers reported are those of
        // the lines in the file.
        if (w.atEnd()) continue;
        AlgoMark m;
        std::string_view key;
        std::int32_t kind = 0;
        // The reads follow the order of words in a line: time, key, side, price, kind. The last
        // atEnd turns down a line with words left over.
        if (!nextInt64(w, m.time) || !w.next(key) || !nextFlag(w, m.buy) || !nextDouble(w, m.price) ||
            !nextInt(w, kind) || !w.atEnd()) {
            bad.push_back(n + 1);
            continue;
        }
        m.kind = kind;
        // An expired mark is dropped without counting as a bad line. A time ahead of now gives a
        // negative age and is kept.
        if (now - m.time > keepMs) continue;
        marks[std::string(key)].push_back(m);
    }
    return bad;
}

// Lines come out grouped by key in map order, and within a key in the order of its vector.
std::string algoMarksText(const std::map<std::string, std::vector<AlgoMark>>& marks) {
    std::string out;
    char b[64];
    for (const auto& [key, v] : marks)
        for (const AlgoMark& m : v) {
            out += std::to_string(m.time);
            out += ' ';
            out += key;
            // Fifteen digits let 0.1 print as 0.1, where seventeen would give 0.10000000000000001.
            // The key is appended separately, so its length does not matter to the buffer.
            std::snprintf(b, sizeof b, " %d %.15g %d\n", m.buy ? 1 : 0, m.price, m.kind);
            out += b;
        }
    return out;
}

void algoMarksLoad() {
    const std::wstring path = filePath();
    const FileHead f = loadStateFile(path);
    std::map<std::string, std::vector<AlgoMark>> marks;
    const std::vector<std::size_t> bad = algoMarksParse(f.text, nowMs(), marks);
    for (std::size_t n : bad)
        DayLog::write("algomarks.txt: строка " + std::to_string(n) + " не прочитана — пропущена", true);
    // This has to come before the write is queued, because the new text no longer holds the
    // skipped lines.
    if (!bad.empty()) keepAsideBeforeWrite(path, "строки пропущены");
    algoMarks = std::move(marks);
    // Queued even when nothing was dropped, so a missing file becomes an empty one.
    queueFileWrite(path, algoMarksText(algoMarks));
}

namespace {

// How far from a leg's price a mark may lie: half the price step of the key.
double legTolerance(const SymbolInfo& s, const DealLeg& leg) {
    // The step is the coarser of the decimals limit and five significant digits. With maxDecimals
    // 2 and price 1234.5 these are 0.01 and 10^(3-4) = 0.1, so the tolerance is 0.05.
    if (s.tick > 0 && s.sigDigits) {
        double step = std::pow(10.0, -s.maxDecimals);
        // The logarithm needs a price above zero; otherwise the decimals limit stands alone.
        if (leg.price > 0) step = std::max(step, std::pow(10.0, std::floor(std::log10(leg.price)) - 4));
        return step * 0.5;
    }
    if (s.tick > 0) return s.tick * 0.5;
    return std::fabs(leg.price) * 1e-6;
}

// Every limit is inclusive. A mark whose price is not a number fails the price comparison and so
// explains nothing.
bool explains(const AlgoMark& m, const DealLeg& leg, double t) {
    return m.buy == leg.buy && std::fabs(m.price - leg.price) <= t && m.time <= leg.time + afterLegMs &&
           leg.time - m.time <= beforeLegMs;
}

// The reference points into the deal or the leg, so it is good only while they live.
const std::string& legKey(const Deal& d, const DealLeg& leg) { return leg.otherKey.empty() ? d.key : leg.otherKey; }

}  // namespace

std::set<int> dealAlgos(const Deal& d, std::size_t i) {
    std::set<int> kinds;
    if (i >= d.legs.size()) return kinds;
    const DealLeg& leg = d.legs[i];
    const std::string& key = legKey(d, leg);
    // Looked up with find, as operator[] would add an empty entry to the shared map for each key
    // without marks.
    const auto it = algoMarks.find(key);
    if (it == algoMarks.end() || it->second.empty()) return kinds;
    const double t = legTolerance(symbolByKey(key), leg);
    for (const AlgoMark& m : it->second)
        if (explains(m, leg, t)) kinds.insert(m.kind);
    return kinds;
}

// Although const, this fills byKey_ without a lock, so threads must not share one index.
std::set<int> AlgoMarkIndex::kinds(const Deal& d, std::size_t i) const {
    std::set<int> kinds;
    if (i >= d.legs.size()) return kinds;
    const DealLeg& leg = d.legs[i];
    const std::string& key = legKey(d, leg);
    auto at = byKey_.find(key);
    if (at == byKey_.end()) {
        Key k;
        if (const auto it = algoMarks.find(key); it != algoMarks.end()) {
            // A mark without a finite price explains no leg, and would break the order.
            for (const AlgoMark& m : it->second)
                if (std::isfinite(m.price)) k.marks.push_back(m);
            std::stable_sort(k.marks.begin(), k.marks.end(),
                             [](const AlgoMark& a, const AlgoMark& b) { return a.price < b.price; });
            k.symbol = symbolByKey(key);
        }
        // A key without marks gets an entry too, so its later legs do not search algoMarks again.
        at = byKey_.emplace(key, std::move(k)).first;
    }
    const std::vector<AlgoMark>& v = at->second.marks;
    if (v.empty() || !std::isfinite(leg.price)) return kinds;
    const double t = legTolerance(at->second.symbol, leg);
    // Bounds a little wider than the tolerance, so that rounding in them
    // leaves no mark out; each candidate then meets the exact test.
    const double slack = (t + std::fabs(leg.price)) * 1e-9 + 1e-300;
    auto m = std::lower_bound(v.begin(), v.end(), leg.price - t - slack,
                              [](const AlgoMark& a, double p) { return a.price < p; });
    for (const double hi = leg.price + t + slack; m != v.end() && m->price <= hi; ++m)
        if (explains(*m, leg, t)) kinds.insert(m->kind);
    return kinds;
}

// Map entries do not move when others are added, so the returned reference stays good as long as
// the index does.
const std::string& AlgoMarkIndex::kindName(int kind) const {
    auto it = names_.find(kind);
    if (it == names_.end()) it = names_.emplace(kind, toUtf8(algoKindName(kind))).first;
    return it->second;
}

std::set<int> dealsAlgoSet(const Deal& d, const AlgoMarkIndex* index) {
    std::set<int> all;
    for (std::size_t i = 0; i < d.legs.size(); ++i) all.merge(index ? index->kinds(d, i) : dealAlgos(d, i));
    return all;
}

std::string dealAlgoText(const Deal& d, bool* entered, const AlgoMarkIndex* index) {
    std::set<int> all;
    bool in = false;
    for (std::size_t i = 0; i < d.legs.size(); ++i) {
        std::set<int> k = index ? index->kinds(d, i) : dealAlgos(d, i);
        // Tested before the merge below, which moves new kinds out of k and can leave it empty.
        if (d.legs[i].entry && !k.empty()) in = true;
        all.merge(k);
    }
    // Written on every call, so a deal without legs sets it to false.
    if (entered) *entered = in;
    std::string out;
    // Each kind appears once, in ascending order, whatever the order of the legs.
    for (int k : all) {
        // The names the other views show; a kind of no algorithm known here has none.
        const std::string name = index ? index->kindName(k) : toUtf8(algoKindName(k));
        if (name.empty()) continue;
        if (!out.empty()) out += " · ";
        out += name;
    }
    return out;
}
