/*
 * Turns the rows of an installed ThemeHost into "key=RRGGBB" text and back, and keeps the named
 * theme's file in step with colour edits. State is shared through host_, the theme name in
 * settings::values and the name box in themesCard. Writing goes from the host's shown colours
 * through themeText to an atomic file write; reading goes from the file through themeColours into
 * the rows' own values. Loading changes only those own values, so callers follow it with
 * applyTheme. Edits run in the order setOwn, applyTheme, save, because the text is built from the
 * colours shown.
 */
#include "settings/theme_files.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cwctype>
#include <unordered_map>
#include <vector>

#include "core/data_folder.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "settings/settings_file.h"
#include "settings/settings_shell.h"
#include "settings/settings_values.h"
#include "settings/text_lines.h"
#include "settings/themes_card.h"

namespace {

// Not owned: nothing here deletes it. While it is null, themeText gives only the header and name
// lines, themeColours finds no colours and themeLoad leaves the theme name as it is.
ThemeHost* host_ = nullptr;

// A theme is a few hundred short lines; anything far larger is no theme file.
constexpr std::size_t maxThemeFileBytes = std::size_t(1) << 20;

// The value of "key=value": trailing blanks and CRs go, then one leading "#";
// read as far as it is hexadecimal (after blanks and an optional "0x"), as
// strtoul reads it: no digits is 0, too many digits saturate.
int32_t hexValue(std::string_view v) {
    while (!v.empty() && (v.back() == ' ' || v.back() == '\r')) v.remove_suffix(1);
    if (!v.empty() && v.front() == '#') v.remove_prefix(1);
    std::size_t i = 0;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    // Skipping the prefix leaves the digits: "0x123" gives 0x123, and "0x" alone gives 0.
    if (i + 1 < v.size() && v[i] == '0' && (v[i + 1] == 'x' || v[i + 1] == 'X')) i += 2;
    uint64_t x = 0;
    for (; i < v.size(); ++i) {
        const char c = v[i];
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) break;
        // Capping at each step keeps x * 16 + d well inside 64 bits however long the digits run.
        // "123456789" would reach 0x123456789, is held at 0xFFFFFFFF and comes out as FFFFFF after
        // the final mask.
        x = std::min<uint64_t>(x * 16 + d, 0xFFFFFFFFu);
    }
    // Only the low 24 bits are colour, so eight digits such as "FF112233" give 112233.
    return static_cast<int32_t>(x & 0xFFFFFF);
}

std::wstring folded(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

// Saves as the typed name; the journal entry only for the button.
enum class Announce { No, Yes };
// The file is written before the theme name changes, so a failed write has nothing to undo. An
// empty name returns without a message and leaves the name box open.
void saveAsTyped(Announce announce) {
    const std::string name = themeFileName(themesCard.newName);
    if (name.empty()) return;
    if (!themeWrite(themePath(name), name)) {
        // The theme in use stays what it was, and the box keeps the name.
        appJournal.add("Тема «" + name + "» не сохранена: файл не записан", true);
        return;
    }
    // Must be set before themeLoad, which finds the file to read through this name.
    settings::values.themename = name;
    // The file holds every colour shown: read back as the theme's own values
    // they stay, where a chosen file no longer takes the built-in palette.
    themeLoad();
    if (host_) host_->applyTheme();
    themeNameCancel();
    settingsSave();
    if (announce == Announce::Yes) appJournal.add("Тема «" + name + "» сохранена: файл в папке тем", false, true);
}

}  // namespace

std::vector<std::string> themeFilesIn(const std::wstring& dir) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms keep the listing from throwing; an error ends the loop and the names
    // gathered so far are returned.
    for (fs::directory_iterator it(fsPath(dir), ec), end; !ec && it != end; it.increment(ec)) {
        // Separate from ec, so one entry whose type cannot be read is skipped without ending the
        // listing.
        std::error_code fec;
        if (!it->is_regular_file(fec) || fec) continue;
#ifdef _WIN32
        std::string n = toUtf8(it->path().filename().wstring());
#else
        std::string n = it->path().filename().string();
#endif
        // A file called just ".theme" is left out, as its name would be empty without the
        // extension. The match is case-sensitive: "A.THEME" is not listed.
        if (n.size() > themeExt.size() && n.compare(n.size() - themeExt.size(), themeExt.size(), themeExt) == 0)
            names.push_back(std::move(n));
    }
    return names;
}

std::vector<std::string> themeNames() {
    std::vector<std::string> names = themeFilesIn(themesDir());
    for (std::string& n : names) n.resize(n.size() - themeExt.size());
    std::sort(names.begin(), names.end());
    return names;
}

void setThemeHost(ThemeHost* host) { host_ = host; }
ThemeHost* themeHost() { return host_; }

std::wstring themePath(std::string_view nameUtf8) { return themesDir() + L"\\" + toWide(nameUtf8) + L".theme"; }

std::string themeFileName(std::wstring_view typed) {
    std::string name = toUtf8(typed);
    // Going byte by byte is sound in UTF-8: bytes of a multi-byte character are 0x80 or above and
    // cannot equal these ASCII signs. "Ночь: 1/2" becomes "Ночь_ 1_2".
    for (char& c : name)
        if (c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
            c == '|')
            c = '_';
    return name;
}

std::string themeText(std::string_view nameUtf8) {
    std::string out = std::string(themeHeader) + "\r\nname=" + std::string(nameUtf8) + "\r\n";
    if (!host_) return out;
    for (std::size_t i = 0; i < host_->rowCount(); ++i) {
        const ThemeRow r = host_->row(i);
        if (r.linked && !r.hasOwn) continue;   // follows its link again after a reload
        char hex[8];
        // Writes the colour shown, not ownRgb, so rows without an own value are fixed in the file
        // too. The mask holds the text to six digits, which fit hex with the closing zero.
        std::snprintf(hex, sizeof hex, "%06X", static_cast<unsigned>(r.rgb & 0xFFFFFF));
        out += r.key + "=" + hex + "\r\n";
    }
    return out;
}

namespace {

// Every "key=value" line of a theme text whose key names a row; nothing else.
struct ThemeColour {
    std::size_t row;
    int32_t rgb;
};
// Results keep the order of the lines, and a key given twice yields two entries; applied in turn
// by themeRead, the later one wins.
std::vector<ThemeColour> themeColours(std::string_view text) {
    std::vector<ThemeColour> out;
    if (!host_) return out;
    std::vector<ThemeRow> rows;
    rows.reserve(host_->rowCount());
    for (std::size_t i = 0; i < host_->rowCount(); ++i) rows.push_back(host_->row(i));
    // The keys are views into the strings held by rows, so rows must be complete before this is
    // filled and must not change while it is used.
    std::unordered_map<std::string_view, std::size_t> byKey;
    for (std::size_t i = 0; i < rows.size(); ++i) byKey.emplace(rows[i].key, i);
    for (std::string_view line : textLines(text)) {
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const auto it = byKey.find(line.substr(0, eq));   // exact: no trimming
        if (it == byKey.end()) continue;
        out.push_back({it->second, hexValue(line.substr(eq + 1))});
    }
    return out;
}

}  // namespace

// Sets only the rows the file names and clears none, which is why themeLoad drops the own values
// first.
bool themeRead(const std::wstring& path) {
    if (!host_) return false;
    const FileHead f = loadStateFile(path, maxThemeFileBytes);
    if (!f.opened) return false;
    const std::vector<ThemeColour> colours = themeColours(f.text);
    for (const ThemeColour& c : colours) host_->setOwn(c.row, true, c.rgb);
    return !colours.empty();
}

bool themeWrite(const std::wstring& path, std::string_view nameUtf8) {
    return writeFileAtomic(path, themeText(nameUtf8));
}

void themeLoad() {
    if (!host_) return;
    // Passing ownRgb back drops the flag but keeps the remembered colour.
    for (std::size_t i = 0; i < host_->rowCount(); ++i) host_->setOwn(i, false, host_->row(i).ownRgb);
    auto& name = settings::values.themename;
    if (name.empty()) return;
    if (!themeRead(themePath(name))) name.clear();
}

bool themeSaveCurrent() {
    const std::string& name = settings::values.themename;
    if (name.empty()) return true;
    if (themeWrite(themePath(name), name)) return true;
    appJournal.add("Тема «" + name + "» не сохранена: файл не записан", true);
    return false;
}

void themeSaveAs() { saveAsTyped(Announce::Yes); }

// While the name box is open every key counts as handled, even those that do nothing here;
// otherwise false lets the caller go on with the key.
bool themeSaveAsKey(int keyCode) {
    if (!themesCard.naming) return false;
    if (keyCode == 27) {
        themeNameCancel();
    } else if (keyCode == 8) {
        if (!themesCard.newName.empty()) themesCard.newName.pop_back();
    } else if (keyCode == 13) {
        saveAsTyped(Announce::No);
    }
    return true;
}

void themeImport(void* owner) {
    SettingsShell& shell = settingsShell();
    const std::wstring path =
        shell.pickOpenPath(owner, {{L"Тема Vantrel Dovarin (*.theme)", L"*.theme"}, {L"Все файлы", L"*.*"}});
    if (path.empty()) return;
    const std::size_t slash = path.find_last_of(L"\\/");
    std::wstring nameW = path.substr(slash == std::wstring::npos ? 0 : slash + 1);
    if (nameW.size() > 6 && nameW.compare(nameW.size() - 6, 6, L".theme") == 0) nameW.resize(nameW.size() - 6);
    const std::string name = themeFileName(nameW);
    const std::wstring target = themePath(name);
    // Read and checked before anything changes: a file without colours, or
    // one that cannot be read, leaves the themes folder and the theme in use
    // as they were.
    FileHead in = readFileHead(path, maxThemeFileBytes);
    if (!in.whole()) {
        appJournal.add("Тема не импортирована: файл не скопирован", true);
        return;
    }
    // Left in place, the byte order mark would become part of the first line's key, which would
    // then match no row. The comparison and the copy below use the text without it.
    if (in.text.compare(0, 3, "\xEF\xBB\xBF") == 0) in.text.erase(0, 3);
    if (themeColours(in.text).empty()) {
        appJournal.add("В файле нет цветов темы", true);
        return;
    }
    // A file picked from the themes folder itself is already in place, so it is neither asked
    // about nor rewritten. Folding lets paths that differ only in letter case count as equal.
    if (folded(path) != folded(target)) {
        const FileHead old = readFileHead(target, maxThemeFileBytes);
        // No question when the target is missing or already holds the same text. A target that
        // exists but could not be read whole is asked about as well, since its content is unknown.
        if (!old.missing() && !(old.whole() && old.text == in.text) &&
            !shell.askYesNo(owner, L"В папке тем уже есть тема «" + toWide(name) + L"». Заменить её?"))
            return;
        if (!writeFileAtomic(target, in.text)) {
            appJournal.add("Тема не импортирована: файл не скопирован", true);
            return;
        }
    }
    const std::string before = settings::values.themename;
    settings::values.themename = name;
    themeLoad();
    // themeLoad signals failure by clearing the name, so before has to be taken ahead of the call.
    if (settings::values.themename.empty()) {
        // Read a moment ago: the file went or changed in between.
        settings::values.themename = before;
        themeLoad();
        if (host_) host_->applyTheme();
        appJournal.add("В файле нет цветов темы", true);
        return;
    }
    if (host_) {
        host_->applyTheme();
        host_->invalidateAll();
    }
    settingsSave();
    appJournal.add("Тема «" + name + "» установлена", false, true);
}

void themeSlotPick(const ThemePickStart& start, int32_t chosenRgb) {
    if (!host_ || start.row < 0 || std::size_t(start.row) >= host_->rowCount()) return;
    // Picking the shown colour again must not turn a built-in or linked colour into an own one:
    // with hadOwn false and 010203 both shown and chosen, the row ends without an own value.
    if (chosenRgb == start.shownRgb)
        host_->setOwn(start.row, start.hadOwn, start.ownRgb);   // no change: as it was
    else
        host_->setOwn(start.row, true, chosenRgb & 0xFFFFFF);
    host_->applyTheme();
    themeSaveCurrent();
    host_->invalidateAll();
}

void themeSlotReset(int32_t row) {
    if (!host_ || row < 0 || std::size_t(row) >= host_->rowCount()) return;
    // A linked row then follows its link again, and the save below leaves it out of the file.
    host_->setOwn(row, false, host_->row(row).ownRgb);
    host_->applyTheme();
    themeSaveCurrent();
    host_->invalidateAll();
}

void gridColourPick(int32_t rgb) {
    settings::values.grid = rgb & 0xFFFFFF;
    if (host_) {
        for (std::size_t i = 0; i < host_->rowCount(); ++i) {
            const ThemeRow r = host_->row(i);
            // The own value is dropped so that it does not stand in front of the grid colour just
            // put into the settings.
            if (r.key == "grid") host_->setOwn(i, false, r.ownRgb);
        }
        host_->applyTheme();
    }
    themeSaveCurrent();
    // The grid colour is also a setting of its own, so it has to be saved here even when no theme
    // is named and themeSaveCurrent writes nothing.
    settingsSave();
    if (host_) host_->invalidateAll();   // the ladders' grid, drawn in full
}
