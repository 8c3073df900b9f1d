#include "settings/settings_file.h"

#include <algorithm>
#include <charconv>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "core/globals.h"
#include "settings/text_lines.h"
#include "settings/theme_files.h"

namespace {

using settings::Values;

constexpr char unitSeparator = '\x1f';   // stands for a blank inside an sfold title

template <class T>
T clampTo(T v, T lo, T hi) { return std::min(std::max(v, lo), hi); }

void flag(std::string& out, bool b) { out += b ? '1' : '0'; }
void num(std::string& out, double v) { out += numG(v); }
void num(std::string& out, int32_t v) { out += std::to_string(v); }

std::string hexText(int32_t v) {
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(v), 16);
    return std::string(buf, r.ptr);
}

// Line builder: key, then each value after one blank, then CR LF.
struct Line {
    std::string& out;
    Line(std::string& o, const char* key) : out(o) { out += key; }
    ~Line() { out += "\r\n"; }
    Line& operator<<(bool b) { out += ' '; flag(out, b); return *this; }
    Line& operator<<(int32_t v) { out += ' '; num(out, v); return *this; }
    Line& operator<<(float v) { out += ' '; num(out, double(v)); return *this; }
    Line& operator<<(double v) { out += ' '; num(out, v); return *this; }
    Line& operator<<(std::string_view s) { out += ' '; out += s; return *this; }
};

std::string textOrDash(std::string s) { return s.empty() ? "-" : s; }

bool readHex(LineWords& w, int32_t& out) {
    std::string_view s;
    if (!w.next(s)) return false;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
    uint32_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// Reads one key's values from the rest of its line into v. False: the values
// do not parse, and the key keeps what it had.
bool readKey(std::string_view key, LineWords& w, SettingsFile& f) {
    Values& v = f.values;
    if (key == "proxy") {
        int32_t mode = 0;
        std::string_view addr;
        if (!nextInt(w, mode) || !w.next(addr)) return false;
        v.proxyMode = mode;
        v.proxyAddr = addr == "-" ? std::wstring() : toWide(addr);
    } else if (key == "rowh") {
        return nextFloat(w, v.rowh);
    } else if (key == "exvols") {
        std::string_view code;
        std::array<double, 5> vols{};
        if (!w.next(code)) return false;
        for (double& d : vols)
            if (!nextDouble(w, d)) return false;
        Exch e = 0;
        if (parseMarket(code, e)) v.exvols[e] = vols;
    } else if (key == "font") {
        float size = 0;
        bool bold = false;
        if (!nextFloat(w, size) || !nextFlag(w, bold)) return false;
        v.font = size;
        v.fontBold = bold;
    } else if (key == "face") {
        const std::wstring face = toWide(w.rest());
        if (knownFace(face)) f.face = face;
    } else if (key == "tz") {
        return nextInt(w, f.tz);
    } else if (key == "risk") {
        return nextFlag(w, v.risk);
    } else if (key == "grid") {
        int32_t rgb = 0;
        bool lines = false;
        if (!nextInt(w, rgb) || !nextFlag(w, lines)) return false;
        v.grid = rgb;
        v.gridLines = lines;
    } else if (key == "bright") {
        return nextFlag(w, v.bright);
    } else if (key == "chfills") {
        return nextFlag(w, v.chfills);
    } else if (key == "volprof") {
        return nextFlag(w, v.volprof);
    } else if (key == "gridch") {
        return nextFlag(w, v.gridch);
    } else if (key == "uilight") {
        if (!nextFlag(w, v.uilight)) return false;
        if (v.uilight && v.uimode == 0) v.uimode = 1;
    } else if (key == "uimode") {
        int32_t m = 0;
        if (!nextInt(w, m)) return false;
        v.uimode = clampTo(m, 0, 2);
        v.uilight = v.uimode == 1;
    } else if (key == "magnetpx") {
        int32_t px = 0;
        if (!nextInt(w, px)) return false;
        v.magnetpx = clampTo(px, 5, 400);
    } else if (key == "retro") {
        settings::RetroCfg r;
        int32_t n[6] = {};
        if (!nextFlag(w, r.on) || !nextFlag(w, r.dealsOnly) || !nextFlag(w, r.ownOrders) ||
            !nextFlag(w, r.squeeze))
            return false;
        for (int32_t& x : n)
            if (!nextInt(w, x)) return false;
        r.beforeMin = clampTo(n[0], 0, 30);
        r.afterMin = clampTo(n[1], 0, 30);
        r.depth = clampTo(n[2], 10, 200);
        r.perSecond = (n[3] == 1 || n[3] == 2 || n[3] == 4) ? n[3] : 4;
        r.keepDays = clampTo(n[4], 1, 365);
        r.maxGb = clampTo(n[5], 1, 2000);
        v.retro = r;
    } else if (key == "uicolor") {
        return readHex(w, v.uicolor);
    } else if (key == "demomig") {
        return nextFlag(w, v.demomig);
    } else if (key == "scrfs") {
        float s = 0;
        if (!nextFloat(w, s)) return false;
        v.scrfs = clampTo(s, 8.0f, 24.0f);
    } else if (key == "plqfs") {
        std::array<float, 3> s{};
        for (float& x : s)
            if (!nextFloat(w, x)) return false;
        v.plqfs = {clampTo(s[0], 9.0f, 24.0f), clampTo(s[1], 7.0f, 20.0f), clampTo(s[2], 8.0f, 20.0f)};
    } else if (key == "theme") {
        return nextInt(w, v.theme);
    } else if (key == "themename") {
        const std::string_view name = w.rest();
        // The name becomes a path under the themes folder: a hand-edited
        // "..\\" must not lead out of it.
        v.themename = name == "-" ? std::string() : themeFileName(toWide(name));
    } else if (key == "hruler") {
        bool b[3] = {};
        int n = 0;
        while (n < 3 && !w.atEnd())
            if (!nextFlag(w, b[n++])) return false;
        if (n == 0) return false;
        if (n < 2) b[1] = b[0];
        if (n < 3) b[2] = true;
        v.hruler = {b[0], b[1], b[2]};
    } else if (key == "lang") {
        int32_t l = 0;
        if (!nextInt(w, l)) return false;
        v.lang = l == 1 ? 1 : 0;
    } else if (key == "stoprange") {
        double pct = 0;
        bool on = false;
        if (!nextDouble(w, pct) || !nextFlag(w, on)) return false;
        v.stoprange = pct;
        v.stoprangeOn = on;
    } else if (key == "hello") {
        return nextFlag(w, v.hello);
    } else if (key == "split") {
        float s = 0;
        if (!nextFloat(w, s)) return false;
        v.split = clampTo(s, 1.0f, 8.0f);
    } else if (key == "dust") {
        double d = 0;
        if (!nextDouble(w, d)) return false;
        v.dust = clampTo(d, 0.0, 50.0);
    } else if (key == "fastoff") {
        std::array<bool, marketCount> off{};
        while (!w.atEnd()) {
            int32_t i = 0;
            if (!nextInt(w, i)) return false;
            if (i >= 0 && i < marketCount) off[i] = true;
        }
        for (int32_t i = 0; i < marketCount; ++i)
            if (std::atomic<bool>* flag = fastOffFlag ? fastOffFlag(i) : nullptr) flag->store(off[i]);
    } else if (key == "finhide") {
        return nextFlag(w, v.finhide);
    } else if (key == "markw") {
        int32_t width = 0, alpha = 50;
        if (!nextInt(w, width)) return false;
        if (w.blankFollows() && !w.atEnd() && !nextInt(w, alpha)) return false;
        v.markw = clampTo(width, 1, 6);
        v.markAlpha = clampTo(alpha, 10, 100);
    } else if (key == "gpumon") {
        return nextFlag(w, v.gpumon);
    } else if (key == "btna") {
        int32_t a = 0;
        if (!nextInt(w, a)) return false;
        v.btna = clampTo(a, 10, 100);
    } else if (key == "dfs") {
        float s = 0;
        if (!nextFloat(w, s)) return false;
        v.dfs = clampTo(s, 10.0f, 24.0f);
    } else if (key == "dcols") {
        std::array<int32_t, settings::dealColumns> order{};
        std::array<float, settings::dealColumns> width{};
        bool seen[settings::dealColumns] = {};
        for (int32_t& id : order) {
            if (!nextInt(w, id) || id < 0 || id >= settings::dealColumns || seen[id]) return false;
            seen[id] = true;
        }
        for (float& x : width) {
            if (!nextFloat(w, x)) return false;
            x = std::max(x, 30.0f);
        }
        v.dcolsOrder = order;
        v.dcolsWidth = width;
    } else if (key == "pkw") {
        float a = 0, b = 0;
        if (!nextFloat(w, a) || !nextFloat(w, b)) return false;
        v.pkw = {a, b};
    } else if (key == "sfold") {
        std::set<std::wstring> titles;
        std::string_view word;
        while (w.next(word)) {
            std::string t(word);
            std::replace(t.begin(), t.end(), unitSeparator, ' ');
            titles.insert(toWide(t));
        }
        v.sfold = std::move(titles);
    } else if (key == "clstore") {
        bool on = false;
        int32_t days = 0, gb = 0;
        if (!nextFlag(w, on) || !nextInt(w, days) || !nextInt(w, gb)) return false;
        v.clstore = on;
        v.clDays = std::max(days, 1);
        v.clGb = std::max(gb, 1);
    } else if (key == "hl") {
        std::array<bool, 6> h{};
        for (bool& b : h)
            if (!nextFlag(w, b)) return false;
        v.hl = h;
    } else if (key == "hl2") {
        settings::Highlights h;
        if (!nextInt(w, h.rgb1) || !nextInt(w, h.width1) || !nextFlag(w, h.grad1) ||
            !nextInt(w, h.rise2) || !nextInt(w, h.fall2) || !nextInt(w, h.width2) ||
            !nextFlag(w, h.grad2) || !nextInt(w, h.rgb3) || !nextInt(w, h.size3) ||
            !nextInt(w, h.width0) || !nextFlag(w, h.grad0) || !nextFlag(w, h.levelSound))
            return false;
        h.width1 = clampTo(h.width1, 1, 12);
        h.width2 = clampTo(h.width2, 1, 12);
        h.size3 = clampTo(h.size3, 1, 6);
        h.width0 = clampTo(h.width0, 1, 12);
        v.hl2 = h;
    } else if (key == "newslead") {
        int32_t m = 0;
        if (!nextInt(w, m)) return false;
        v.newslead = clampTo(m, 1, 240);
    } else if (key == "dragfreeze") {
        return nextFlag(w, v.dragfreeze);
    } else if (key == "secwin") {
        int32_t i = 0;
        settings::ScreenRect r;
        if (!nextInt(w, i) || !nextInt(w, r.left) || !nextInt(w, r.top) || !nextInt(w, r.right) ||
            !nextInt(w, r.bottom))
            return false;
        // A window too small to use is not restored; reading goes on.
        if ((i == 0 || i == 1) && int64_t(r.right) - r.left >= 400 && int64_t(r.bottom) - r.top >= 300)
            v.secwin[i] = r;
    }
    return true;
}

bool isKnownKey(std::string_view w) {
    static constexpr std::string_view keys[] = {
        "proxy", "rowh", "exvols", "font", "face", "tz", "risk", "grid", "bright", "chfills", "volprof",
        "gridch", "uilight", "uimode", "magnetpx", "retro", "uicolor", "demomig", "scrfs", "plqfs",
        "theme", "themename", "hruler", "lang", "stoprange", "hello", "split", "dust", "fastoff",
        "finhide", "markw", "gpumon", "btna", "dfs", "dcols", "pkw", "sfold", "clstore", "hl", "hl2",
        "newslead", "dragfreeze", "secwin"};
    return std::find(std::begin(keys), std::end(keys), w) != std::end(keys);
}

}  // namespace

bool knownFace(std::wstring_view face) {
    static constexpr std::wstring_view faces[] = {L"Verdana", L"Tahoma", L"Segoe UI", L"Arial", L"Consolas"};
    return std::find(std::begin(faces), std::end(faces), face) != std::end(faces);
}

std::string settingsText(const SettingsFile& f) {
    const Values& v = f.values;
    std::string o;
    Line(o, "proxy") << v.proxyMode << textOrDash(toUtf8(v.proxyAddr));
    Line(o, "rowh") << v.rowh;
    for (const auto& [e, vols] : v.exvols) {
        if (e < 0 || e >= marketCount) continue;
        Line l(o, "exvols");
        l << std::string_view(marketTable[e].code);
        // Working volumes are the user's own amounts: written to read back exactly.
        for (double d : vols) l << std::string_view(numExact(d));
    }
    Line(o, "font") << v.font << v.fontBold;
    Line(o, "face") << std::string_view(toUtf8(f.face));
    Line(o, "tz") << f.tz;
    Line(o, "risk") << v.risk;
    Line(o, "grid") << v.grid << v.gridLines;
    Line(o, "bright") << v.bright;
    Line(o, "chfills") << v.chfills;
    Line(o, "volprof") << v.volprof;
    Line(o, "gridch") << v.gridch;
    Line(o, "uilight") << v.uilight;
    Line(o, "uimode") << v.uimode;
    Line(o, "magnetpx") << v.magnetpx;
    const auto& r = v.retro;
    Line(o, "retro") << r.on << r.dealsOnly << r.ownOrders << r.squeeze << r.beforeMin << r.afterMin
                     << r.depth << r.perSecond << r.keepDays << r.maxGb;
    Line(o, "uicolor") << std::string_view(hexText(v.uicolor));
    Line(o, "demomig") << v.demomig;
    Line(o, "scrfs") << v.scrfs;
    Line(o, "plqfs") << v.plqfs[0] << v.plqfs[1] << v.plqfs[2];
    Line(o, "theme") << v.theme;
    Line(o, "themename") << std::string_view(textOrDash(v.themename));
    Line(o, "hruler") << v.hruler[0] << v.hruler[1] << v.hruler[2];
    Line(o, "lang") << v.lang;
    Line(o, "stoprange") << v.stoprange << v.stoprangeOn;
    Line(o, "hello") << v.hello;
    Line(o, "split") << v.split;
    Line(o, "dust") << v.dust;
    {
        Line l(o, "fastoff");
        for (int32_t i = 0; i < marketCount; ++i)
            if (fastOff(i)) l << i;
    }
    Line(o, "finhide") << v.finhide;
    Line(o, "markw") << v.markw << v.markAlpha;
    Line(o, "gpumon") << v.gpumon;
    Line(o, "btna") << v.btna;
    Line(o, "dfs") << v.dfs;
    {
        Line l(o, "dcols");
        for (int32_t id : v.dcolsOrder) l << id;
        for (float w : v.dcolsWidth) l << w;
    }
    Line(o, "pkw") << v.pkw[0] << v.pkw[1];
    {
        Line l(o, "sfold");
        for (const auto& t : v.sfold) {
            std::string s = toUtf8(t);
            std::replace(s.begin(), s.end(), ' ', unitSeparator);
            l << std::string_view(s);
        }
    }
    Line(o, "clstore") << v.clstore << v.clDays << v.clGb;
    {
        Line l(o, "hl");
        for (bool b : v.hl) l << b;
    }
    const auto& h = v.hl2;
    Line(o, "hl2") << h.rgb1 << h.width1 << h.grad1 << h.rise2 << h.fall2 << h.width2 << h.grad2 << h.rgb3
                   << h.size3 << h.width0 << h.grad0 << h.levelSound;
    Line(o, "newslead") << v.newslead;
    Line(o, "dragfreeze") << v.dragfreeze;
    for (int32_t i = 0; i < 2; ++i) {
        const auto& s = v.secwin[i];
        if (s.set()) Line(o, "secwin") << i << s.left << s.top << s.right << s.bottom;
    }
    return o;
}

std::vector<std::size_t> settingsParse(std::string_view text, SettingsFile& f) {
    std::vector<std::size_t> skipped;
    const auto lines = textLines(text);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        LineWords w(lines[n]);
        std::string_view word;
        while (w.next(word)) {
            if (!isKnownKey(word)) continue;   // not a key: the next word is tried
            // The key's values are parsed whole before any is stored: a bad
            // value leaves the key as it was and costs the rest of this line only.
            SettingsFile tried = f;
            if (!readKey(word, w, tried)) {
                skipped.push_back(n + 1);
                break;
            }
            f = std::move(tried);
        }
    }
    f.values.rowh = clampTo(f.values.rowh, 9.0f, 28.0f);
    f.values.font = clampTo(f.values.font, 8.0f, 18.0f);
    return skipped;
}

std::wstring settingsPath() { return dataDir() + L"\\settings.txt"; }

bool settingsSave() {
    SettingsFile f{settings::values, settings::tz.load(), uiFontFace};
    // Every click saves: the disk is the writer thread's business.
    queueFileWrite(settingsPath(), settingsText(f));
    return true;
}

void settingsLoad() {
    SettingsFile f{settings::values, settings::tz.load(), uiFontFace};
    const std::string text = loadStateFile(settingsPath()).text;
    const auto skipped = settingsParse(text, f);
    for (std::size_t line : skipped)
        DayLog::write("settings.txt: строка " + std::to_string(line) +
                          " не прочитана (неверное значение) — оставлены прежние значения",
                      true);
    if (!skipped.empty()) keepAsideBeforeWrite(settingsPath(), "строки пропущены");
    settings::values = std::move(f.values);
    settings::tz = f.tz;
    uiFontFace = f.face;
    themeLoad();
    if (ThemeHost* h = themeHost()) h->applyTheme();
}
