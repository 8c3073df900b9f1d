#include "app/layout_file.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <set>
#include <vector>

#include "app/layout_tree.h"
#include "app/windows.h"
#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "core/market.h"
#include "ladder/panel.h"
#include "marketdata/feed_starter.h"
#include "settings/lad_cfg.h"
#include "settings/state_files.h"

bool layoutDirty = false;

namespace {

constexpr char wordBlank = '\x1F';
constexpr std::int32_t maxLinkNo = 1 << 30;

// A word that may hold blanks: blanks become 0x1F, and so do the other
// control characters that would cut the line or the word; empty is "-".
std::string wordOut(std::string_view s) {
    if (s.empty()) return "-";
    std::string out(s);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == ' ') c = wordBlank;
    return out;
}

std::string wordIn(std::string_view w) {
    std::string out(w);
    std::replace(out.begin(), out.end(), wordBlank, ' ');
    return out;
}

std::string ratioText(float r) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(r), std::chars_format::fixed, 3);
    return std::string(buf, res.ptr);
}

// Numbers are written with as many digits as it takes to read back the same
// value (a float field as the float it is), never rounded to six digits.
// The six-digit form stays wherever it reads back the same, so files of
// older versions are written again byte for byte.
double readBack(const std::string& text) {
    double d = 0;
    std::from_chars(text.data(), text.data() + text.size(), d);
    return d;
}
std::string num(double v) {
    std::string g = numG(v);
    return readBack(g) == v ? g : numExact(v);
}
std::string num(float v) {
    std::string g = numG(v);
    if (static_cast<float>(readBack(g)) == v) return g;
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

void treeText(const LayoutNode* node, std::string& out) {
    if (node && node->isSplit) {
        out += "S " + std::to_string(node->dir ? 1 : 0) + " " + ratioText(node->ratio) + " ";
        treeText(node->a, out);
        treeText(node->b, out);
        return;
    }
    std::vector<std::int32_t> saved;
    if (node)
        for (std::int32_t id : node->ids) {
            const Panel* p = panelOf(id);
            if (!p || !p->retro) saved.push_back(id);   // replay panels are never saved
        }
    const int n = static_cast<int>(saved.size());
    const int active = n == 0 ? 0 : std::clamp(node->active, 0, n - 1);
    out += "T " + std::to_string(active) + " " + std::to_string(n) + " ";
    for (std::int32_t id : saved) out += std::to_string(id) + " ";
}

LayoutNode* readTree(LayoutWords& in, LayoutNode* parent, int depth) {
    LayoutNode* node = makeLayoutNode();
    node->parent = parent;
    ++in.nodes;
    std::string_view w;
    if (!in.word(w)) return node;
    if (w == "S") {
        if (depth >= maxLayoutDepth || in.nodes + 2 > maxLayoutNodes) {
            in.failed = true;   // the rest of the line is not read
            return node;
        }
        std::int32_t dir = 0;
        float ratio = 0.5f;
        if (in.number(dir)) in.number(ratio);
        node->isSplit = 1;
        node->dir = dir != 0 ? 1 : 0;
        // Not a file of this program: a ratio outside 0..1 would place a
        // child outside its window.
        node->ratio = std::clamp(ratio, 0.0f, 1.0f);
        node->a = readTree(in, node, depth + 1);
        node->b = readTree(in, node, depth + 1);
        return node;
    }
    std::int32_t active = 0, n = 0;
    if (!in.number(active) || !in.number(n)) return node;
    node->active = active;
    for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t id = 0;
        if (!in.number(id)) break;
        if (panelOf(id)) node->ids.push_back(id);
    }
    return node;
}

void readFractionsOld(LayoutWords& in, Panel& p) {
    float f[5] = {0.22f, 0.3f, 0.0f, 0.22f, 0.26f};
    int got = 0;
    for (; got < 5; ++got) {
        if (!in.number(f[got])) break;
        f[got] = std::clamp(f[got], 0.0f, 1.0f);
    }
    if (got < 5) return;
    p.columnFractions[0] = f[0];
    p.columnFractions[1] = std::min(f[1] + f[2], 1.0f);   // a fraction, as the newer form keeps it
    p.columnFractions[2] = f[3];
    p.columnFractions[3] = f[4];
}

void readTagged(LayoutWords& in, Panel& p) {
    std::string_view w;
    while (!in.failed && in.word(w)) {
        if (w == "chart") {
            p.kind = chartPanel;
            if (std::int32_t tf = 0; in.number(tf)) p.chartTf = std::max(1, tf);
        } else if (w == "ln") {
            if (std::int32_t ln = 0; in.number(ln) && ln > 0 && ln < maxLinkNo) {
                p.link = ln;
                linkCounter = std::max(linkCounter, ln + 1);
            }
        } else if (w == "watch") {
            p.kind = watchPanel;
            std::int32_t mode = 0, flag = 0;
            if (!in.number(mode)) continue;
            p.watchSort = mode > 1 ? 2 : (mode == 1 ? 1 : 0);
            if (in.number(flag)) p.watchAsc = flag != 0;
        } else if (w == "scr") {
            p.kind = screenerPanel;
            std::int32_t flag = 0;
            if (!in.number(flag)) continue;
            p.scrOn = flag != 0;
            std::string_view name;
            if (in.word(name)) p.scrName = name == "-" ? std::string() : wordIn(name);
        } else if (w == "va") {
            if (std::int32_t v = 0; in.number(v)) p.autoColumns = v != 0;
        } else if (w == "vf") {
            if (float v = 0; in.number(v)) p.volPane = std::clamp(v, 0.0f, 0.6f);
        } else if (w == "ext") {
            std::int32_t a = 0, b = 0;
            if (float v = 0; in.number(v)) {
                p.clusterBarWidth = v;
                if (in.number(a)) {
                    p.mergedColumns = a != 0;
                    if (in.number(b)) p.showClock = b != 0;
                }
            }
        }
        // any other word is skipped
    }
}

// The averaging mode of a restored ladder: the symbol's stored parameters,
// then the ladder setting unless the coin's own scope holds it.
void restoreAvgMode(Panel& p) {
    if (!p.market) return;
    if (auto it = panelMemos.find(p.key); it != panelMemos.end()) p.avgMode = std::clamp(it->second.dyn, 0, 3);
    if (ladKeyApplied(p.key, "dyn")) return;
    const double v = ladSetting(p.market->info, "dyn", -1);
    if (v >= 0) p.avgMode = static_cast<std::int32_t>(std::clamp(v, 0.0, 3.0));
}

void readPanelLine(std::string_view line) {
    LayoutWords in(line);
    std::string_view w;
    in.word(w);   // "panel"
    std::int32_t id = 0;
    std::string_view key;
    if (!in.number(id) || !in.word(key)) return;   // no key word: dropped
    if (id <= 0 || id >= maxPanelId) return;        // ids 0 and below mean "none"
    auto p = std::make_unique<Panel>();
    p->id = id;
    std::int32_t comp = 1, volIdx = 0, clusterMin = 15;
    float rowH = 11;
    bool ok = in.number(comp);
    if (ok) p->compression = std::clamp(comp, 1, 100000);
    ok = ok && in.number(rowH);
    if (ok) p->rowHeight = rowH;
    ok = ok && in.number(volIdx);
    if (ok) p->volumeIndex = std::clamp(volIdx, 0, 4);   // an index into the five volumes
    ok = ok && in.number(clusterMin);
    if (ok) p->clusterMinutes = std::max(1, clusterMin);
    for (int i = 0; ok && i < 5; ++i) {
        std::string_view vw;
        double d = 0;
        ok = in.word(vw) && parseDouble(vw, d);
        if (ok)
            p->volumes[i] = d;
        else
            in.failed = true;
    }
    std::string_view form;
    if (ok && in.word(form) && form == "fr4") {
        for (float& f : p->columnFractions) {
            if (!in.number(f)) break;
            f = std::clamp(f, 0.0f, 1.0f);
        }
        readTagged(in, *p);
    } else if (ok && form == "fr") {
        readFractionsOld(in, *p);
    } else {
        p->rowHeight = 11;   // neither form: the row height read is not trusted
    }
    panelIdCounter = std::max(panelIdCounter, id + 1);
    if (key != "-") {
        std::string k(key);
        if (k.find(':') == std::string::npos) k = "BNF:" + k;
        // Bound directly: the values just read stay, only the averaging mode
        // comes from the coin's stored parameters.
        p->key = k;
        p->market = marketStateFind(k);
        restoreAvgMode(*p);
    }
    panelRegistry[id] = std::move(p);   // a panel stored under the same id is replaced
}

void readTabsTail(LayoutWords& in, Win& w) {
    std::string_view word;
    while (!in.failed && in.word(word)) {
        if (word.size() != 1) continue;
        if (word == "T") {
            if (std::int32_t v = 0; in.number(v) && v != 0) w.setTopmost(true);
        } else if (word == "M") {
            if (std::int32_t v = 0; in.number(v)) w.magnet = v != 0 ? 1 : 0;
        } else if (word == "N") {
            std::int32_t c = 0;
            if (!in.number(c)) return;
            w.tabNames.assign(w.tabs.size(), std::wstring());
            for (std::int32_t i = 0; i < c; ++i) {
                std::string_view name;
                if (!in.word(name)) return;
                if (static_cast<std::size_t>(i) < w.tabs.size() && name != "-")
                    w.tabNames[static_cast<std::size_t>(i)] = toWide(wordIn(name));
            }
        }
    }
}

// One window line; false when no window could be made of it.
bool readWinLine(std::string_view line, bool& wasMain) {
    LayoutWords in(line);
    std::string_view w;
    in.word(w);   // "win"
    std::int32_t main = 0, maxi = 0;
    RectI r{80, 60, 1500, 940};
    if (in.number(main) && in.number(r.left) && in.number(r.top) && in.number(r.right) && in.number(r.bottom))
        in.number(maxi);
    // Screen coordinates of any desktop lie far inside this bound; a file's
    // numbers beyond it would overflow the sizes computed from them.
    for (std::int32_t* c : {&r.left, &r.top, &r.right, &r.bottom})
        *c = std::clamp(*c, -maxLayoutCoord, maxLayoutCoord);
    // A rectangle too small to find again is given the default size.
    if (std::int64_t(r.right) - r.left < 100 || std::int64_t(r.bottom) - r.top < 100) {
        r.right = r.left + 1420;
        r.bottom = r.top + 880;
    }
    void* hwnd = openWin(main != 0, r, maxi != 0, tradingWin, nullptr);
    Win* win = winOf(hwnd);
    if (!win) return false;
    wasMain = main != 0;
    LineWords back = in.words;
    std::string_view form;
    if (!in.failed && in.word(form) && form == "P") {
        std::int32_t n = 0, active = 0;
        if (in.number(n)) in.number(active);
        for (LayoutNode* t : win->tabs) freeLayout(t);
        freeLayout(win->tree);
        win->tree = nullptr;
        win->tabs.clear();
        for (std::int32_t i = 0; i < n && i < maxLayoutTabs; ++i) {
            if (in.failed || in.words.atEnd()) break;
            win->tabs.push_back(readTree(in, nullptr, 0));
        }
        if (win->tabs.empty()) win->tabs.push_back(makeLayoutNode());
        const auto count = static_cast<std::int32_t>(win->tabs.size());
        win->activeTab = std::clamp(active, 0, count - 1);
        win->tree = win->tabs[static_cast<std::size_t>(win->activeTab)];
        win->tabs[static_cast<std::size_t>(win->activeTab)] = nullptr;
        readTabsTail(in, *win);
    } else {
        // Older files: one tree and no tabs.
        in.words = back;
        in.failed = false;
        freeLayout(win->tree);
        win->tree = readTree(in, nullptr, 0);
        for (LayoutNode* t : win->tabs) freeLayout(t);
        win->tabs = {nullptr};
        win->activeTab = 0;
    }
    return true;
}

}  // namespace

bool LayoutWords::word(std::string_view& w) {
    if (failed) return false;
    if (!words.next(w)) {
        failed = true;
        return false;
    }
    return true;
}

bool LayoutWords::number(std::int32_t& v) {
    std::string_view w;
    if (!word(w)) return false;
    std::int32_t x = 0;
    if (!parseInt(w, x)) {
        failed = true;
        return false;
    }
    v = x;
    return true;
}

bool LayoutWords::number(float& v) {
    std::string_view w;
    if (!word(w)) return false;
    float x = 0;
    if (!parseFloat(w, x)) {
        failed = true;
        return false;
    }
    v = x;
    return true;
}

std::string layoutTreeText(const LayoutNode* node) {
    std::string out;
    treeText(node, out);
    return out;
}

LayoutNode* layoutTreeRead(LayoutWords& in, LayoutNode* parent) { return readTree(in, parent, 0); }

std::string panelLine(const Panel& p) {
    std::string s = "panel " + std::to_string(p.id) + " " + (p.key.empty() ? std::string("-") : p.key) + " " +
                    std::to_string(p.compression) + " " + num(p.rowHeight) + " " + std::to_string(p.volumeIndex) + " " +
                    std::to_string(p.clusterMinutes);
    for (double v : p.volumes) s += " " + num(v);
    s += " fr4";
    for (float f : p.columnFractions) s += " " + num(f);
    s += " ext " + num(p.clusterBarWidth) + " " + (p.mergedColumns ? "1" : "0") + " " + (p.showClock ? "1" : "0");
    s += " vf " + num(p.volPane) + " va " + (p.autoColumns ? "1" : "0");
    if (p.kind == chartPanel) s += " chart " + std::to_string(p.chartTf);
    if (p.link != 0) s += " ln " + std::to_string(p.link);
    if (p.kind == watchPanel) s += " watch " + std::to_string(p.watchSort) + " " + (p.watchAsc ? "1" : "0");
    if (p.kind == screenerPanel) s += std::string(" scr ") + (p.scrOn ? "1" : "0") + " " + wordOut(p.scrName);
    return s;
}

std::set<std::int32_t> referencedPanelIds() {
    std::vector<std::int32_t> ids;
    for (const Win* w : winList) {
        collectPanelIds(w->tree, ids);
        for (const LayoutNode* t : w->tabs) collectPanelIds(t, ids);
        collectPanelIds(w->expandedTree, ids);
        if (w->expandedPanel && panelOf(w->expandedPanel)) ids.push_back(w->expandedPanel);
    }
    return {ids.begin(), ids.end()};
}

std::size_t dropUnreferencedPanels() {
    const std::set<std::int32_t> used = referencedPanelIds();
    std::size_t dropped = 0;
    for (auto it = panelRegistry.begin(); it != panelRegistry.end();) {
        if (it->second && !it->second->retro && !used.count(it->first)) {
            it = panelRegistry.erase(it);   // the panel lets go of its market
            ++dropped;
        } else {
            ++it;
        }
    }
    return dropped;
}

std::string layoutText() {
    std::string out = "v 1\r\n";
    const std::set<std::int32_t> used = referencedPanelIds();
    for (const auto& [id, p] : panelRegistry)
        if (p && !p->retro && used.count(id)) out += panelLine(*p) + "\r\n";
    for (const Win* w : winList) {
        if (w->kind != tradingWin || w->notSaved) continue;
        RectI r{80, 60, 1500, 940};
        bool maxi = false;
        if (w->hwnd) winOs().placement(w->hwnd, r, maxi);
        out += "win " + std::to_string(w->main ? 1 : 0) + " " + std::to_string(r.left) + " " + std::to_string(r.top) +
               " " + std::to_string(r.right) + " " + std::to_string(r.bottom) + " " + (maxi ? "1" : "0") + " P " +
               std::to_string(w->tabs.size()) + " " + std::to_string(w->activeTab) + " ";
        for (std::size_t i = 0; i < w->tabs.size(); ++i)
            treeText(static_cast<std::int32_t>(i) == w->activeTab ? w->tree : w->tabs[i], out);
        out += std::string("T ") + (w->topmost ? "1" : "0") + " M " + (w->magnet ? "1" : "0") + " N " +
               std::to_string(w->tabs.size());
        for (std::size_t i = 0; i < w->tabs.size(); ++i)
            out += " " + wordOut(i < w->tabNames.size() ? toUtf8(w->tabNames[i]) : std::string());
        out += "\r\n";
    }
    return out;
}

bool layoutRead(std::string_view text) {
    std::vector<std::string_view> winLines;
    for (std::string_view line : textLines(text)) {
        LineWords words(line);
        std::string_view first;
        if (!words.next(first)) continue;
        if (first == "panel")
            readPanelLine(line);
        else if (first == "win" && winLines.size() < static_cast<std::size_t>(maxLayoutWins))
            winLines.push_back(line);
    }
    bool anyMain = false;
    Win* last = nullptr;
    for (std::string_view line : winLines) {
        bool wasMain = false;
        if (!readWinLine(line, wasMain)) continue;
        anyMain = anyMain || wasMain;
        last = winList.back();
    }
    // Without a window marked main the panels would be dropped at start-up
    // and vanish from the file a second later: the last window takes the part.
    if (!anyMain && last) {
        last->main = 1;
        anyMain = true;
    }
    return anyMain;
}

std::wstring layoutPath() { return dataDir() + L"\\layout.txt"; }

bool layoutSave() {
    dropUnreferencedPanels();
    // The tick saves within a second of every change: the disk is the writer
    // thread's business, which also logs and retries a failed write.
    queueFileWrite(layoutPath(), layoutText());
    layoutDirty = false;
    return true;
}

bool openDefaultLayout(const RectI& r) {
    panelRegistry.clear();
    layoutDirty = true;
    Win* win = winOf(openWin(true, r, false, tradingWin, mainWinTitle));
    if (!win) return false;
    // The first start shows one ladder without a market in the window's leaf.
    Panel* p = panelCreate("");
    if (!win->tree) win->tree = makeLayoutNode();
    win->tree->ids.push_back(p->id);
    win->tree->active = 0;
    return true;
}

bool layoutLoad() {
    const std::string text = loadStateFile(layoutPath()).text;
    if (text.empty()) return false;
    if (layoutRead(text)) return true;
    // The default window that opens instead saves its layout over this one.
    keepAsideBeforeWrite(layoutPath(), "окна не прочитаны");
    return false;
}
