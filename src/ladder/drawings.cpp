#include "ladder/drawings.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "core/data_folder.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "ladder/chart_view.h"
#include "ladder/panel.h"

std::map<std::string, std::vector<Drawing>> drawingsBySymbol;
std::map<std::string, std::vector<std::vector<Drawing>>> drawingUndo;
DrawEdit drawEdit;

namespace {

constexpr std::uint32_t vkBack = 0x08, vkEnter = 0x0D, vkEscape = 0x1B, vkDelete = 0x2E;

std::wstring drawingsPath() { return dataDir() + L"\\drawings.txt"; }

void putNumber(std::string& out, double v) {
    char b[64];
    const auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::general, 17);
    out.append(b, r.ec == std::errc() ? r.ptr : b);
}

// The next blank-separated word of a line from pos; empty at the end.
std::string_view nextWord(std::string_view line, std::size_t& pos) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && line[pos] != ' ') ++pos;
    return line.substr(start, pos - start);
}

template <class T>
bool readNumber(std::string_view word, T& out) {
    if (word.empty()) return false;
    const char* b = word.data();
    if (*b == '+') ++b;
    T v{};
    const auto r = std::from_chars(b, word.data() + word.size(), v);
    if (r.ec != std::errc() || r.ptr != word.data() + word.size()) return false;
    out = v;
    return true;
}

bool finiteDrawing(const Drawing& d) {
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(d.t[i]) || !std::isfinite(d.p[i])) return false;
    return std::isfinite(d.width);
}

void parseLine(std::string_view line, std::map<std::string, std::vector<Drawing>>& store, std::size_t& taken) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t pos = 0;
    const std::string_view key = nextWord(line, pos);
    Drawing d;
    if (key.empty() || !readNumber(nextWord(line, pos), d.kind)) return;
    // The numbers, each read while the line has one; a missing one keeps its
    // default. A word where a number belongs is the text's start ("-" or
    // "="), else the line is damaged and skipped.
    double* const fields[6] = {&d.t[0], &d.p[0], &d.t[1], &d.p[1], &d.t[2], &d.p[2]};
    bool reading = true;
    const auto next = [&](auto& out) {
        if (!reading) return;
        std::size_t at = pos;
        const std::string_view word = nextWord(line, at);
        if (readNumber(word, out)) {
            pos = at;
        } else {
            reading = false;
            if (!word.empty() && word != "-" && word.front() != '=') d.kind = 0;
        }
    };
    for (double* f : fields) next(*f);
    std::uint32_t colour = d.color;
    next(colour);
    d.color = colour;
    float width = d.width;
    next(width);
    d.width = width;
    std::string_view rest = line.substr(pos);
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.size() > 1 && rest.front() == '=') {
        d.text = toWide(rest.substr(1));
        if (d.text.size() > drawingTextMax) d.text.resize(drawingTextMax);
    }
    if (d.kind < 1 || d.kind > drawingKinds || !finiteDrawing(d)) return;
    d.color &= 0xFFFFFF;
    if (!(d.width > 0) || d.width > 10) d.width = 2;
    store[std::string(key)].push_back(std::move(d));
    ++taken;
}

}  // namespace

std::string drawingsText(const std::map<std::string, std::vector<Drawing>>& store) {
    std::string out;
    for (const auto& [key, list] : store) {
        for (const Drawing& d : list) {
            out += key;
            out += ' ';
            out += std::to_string(d.kind);
            for (int i = 0; i < 3; ++i) {
                out += ' ';
                putNumber(out, d.t[i]);
                out += ' ';
                putNumber(out, d.p[i]);
            }
            out += ' ';
            out += std::to_string(d.color);
            out += ' ';
            putNumber(out, static_cast<double>(d.width));
            out += ' ';
            if (d.text.empty()) {
                out += '-';
            } else {
                out += '=';
                std::string text = toUtf8(d.text);
                // A line end inside the text would start a line of its own.
                for (char& c : text)
                    if (c == '\r' || c == '\n') c = ' ';
                out += text;
            }
            out += "\r\n";
        }
    }
    return out;
}

void drawingsParse(std::string_view text, std::map<std::string, std::vector<Drawing>>& store) {
    std::size_t taken = 0;
    while (!text.empty() && taken < drawingsReadMax) {
        const std::size_t end = text.find('\n');
        parseLine(text.substr(0, end), store, taken);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

void drawingsLoad() {
    const FileHead f = loadStateFile(drawingsPath());
    drawingsBySymbol.clear();
    drawingsParse(f.text, drawingsBySymbol);
}

void drawingsSave() { queueFileWrite(drawingsPath(), drawingsText(drawingsBySymbol)); }

void drawingsPushUndo(const std::string& key) {
    auto& history = drawingUndo[key];
    history.push_back(drawingsBySymbol[key]);
    if (history.size() > drawingUndoMax) history.erase(history.begin());
}

void drawingsUndo(const std::string& key) {
    const auto it = drawingUndo.find(key);
    if (it == drawingUndo.end() || it->second.empty()) return;
    drawingsBySymbol[key] = std::move(it->second.back());
    it->second.pop_back();
    drawEdit.reset();
    drawingsSave();
}

void drawingsClear(const std::string& key) {
    const auto it = drawingsBySymbol.find(key);
    if (it == drawingsBySymbol.end() || it->second.empty()) return;
    drawingsPushUndo(key);
    drawingsBySymbol[key].clear();
    drawEdit.reset();
    drawingsSave();
}

Drawing* selectedDrawing(const Panel& p) {
    if (drawEdit.panel == 0 || drawEdit.panel != p.id || drawEdit.index < 0) return nullptr;
    const auto it = drawingsBySymbol.find(p.key);
    if (it == drawingsBySymbol.end() || static_cast<std::size_t>(drawEdit.index) >= it->second.size()) return nullptr;
    return &it->second[static_cast<std::size_t>(drawEdit.index)];
}

std::vector<LadderLevel> drawingLevels(const std::string& key) {
    std::vector<LevelDrawing> levels;
    const auto it = drawingsBySymbol.find(key);
    if (it != drawingsBySymbol.end())
        for (const Drawing& d : it->second)
            levels.push_back({d.kind, d.p[0], static_cast<std::int32_t>(d.color & 0xFFFFFF)});
    return ladderLevels(levels, chartTools.hideAll ? DrawingsHidden::Yes : DrawingsHidden::No);
}

bool Panel::drawingKey(std::uint32_t vk) {
    if (Drawing* d = selectedDrawing(*this)) {
        if (vk == vkEscape) {
            if (drawEdit.placing) {
                auto& list = drawingsBySymbol[key];
                list.erase(list.begin() + drawEdit.index);
            }
            chartTools.tool = 0;
        } else if (drawEdit.typing) {
            if (vk == vkEnter) {
                drawEdit.typing = false;
                drawingsSave();
            } else if (vk == vkBack && !d->text.empty()) {
                d->text.pop_back();
            }
            return true;
        } else if (vk == vkDelete || vk == vkBack) {
            drawingsPushUndo(key);
            auto& list = drawingsBySymbol[key];
            list.erase(list.begin() + drawEdit.index);
        } else {
            return false;
        }
    } else if (vk == vkEscape && chartTools.tool != 0) {
        chartTools.tool = 0;
    } else {
        return false;
    }
    drawEdit.reset();
    drawingsSave();
    return true;
}

bool Panel::drawingTakesChar(wchar_t c) {
    Drawing* d = selectedDrawing(*this);
    if (!d || !drawEdit.typing || c < 32) return false;
    if (d->text.size() < drawingTextMax) d->text.push_back(c);
    return true;
}
