/*
 * Packs the settings files and themes into one text file and takes such a file back in two stages.
 * Export saves, flushes and then reads everything from the disk into length-prefixed entries.
 * Import parses the whole bundle first, writes the allowed entries into a pending folder and
 * restarts the program; importApply later moves them over the current files, each backed up first.
 * Lines starting with "proxy " belong to one computer: they are stripped on the way out and on the
 * way in, and the local ones are put back when settings.txt is replaced.
 */
#include "settings/settings_bundle.h"

#include <charconv>
#include <cstdio>
#include <filesystem>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "settings/settings_file.h"
#include "settings/settings_shell.h"
#include "settings/theme_files.h"

namespace fs = std::filesystem;

// One list serves the export, the check of imported names and importApply, so a name added here
// takes part in all three. The array size must equal the number of names: a shorter list would
// leave null pointers, which the loops below would use as strings.
const std::array<const char*, 16> settingsFiles = {
    "settings.txt", "layout.txt",   "conns.txt",  "keys.txt",     "keymodes.txt", "watch.txt",
    "screeners.txt", "algos.txt",   "clusters.txt", "scales.txt", "combo.txt",    "drawings.txt",
    "fill.txt",     "stoprange.txt", "finblocks.txt", "fingoal.txt"};

// May stay empty. When set, the export calls it before flushing, so the current layout is on the
// disk when the files are read.
std::function<void()> layoutSaveHook;

namespace {

// The blank at the end is part of the tag, so the name starts right after it.
constexpr std::string_view entryTag = "@@FILE ";
constexpr std::string_view themesPrefix = "themes\\";

// Goes through an error code instead of throwing, so a path that cannot be examined counts as
// absent, as does a folder of that name.
bool exists(const std::wstring& path) {
    std::error_code ec;
    return fs::is_regular_file(fsPath(path), ec);
}

// The counterpart of stripLocalLines: it keeps just the lines the other drops, each with the line
// break it had.
std::string proxyLines(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line = text.substr(start, end - start);
        if (line.substr(0, 6) == "proxy ") out += line;
        start = end;
    }
    return out;
}

// Starts with a backslash, so the caller appends it straight to the data folder. The zero-padded
// fields make the folders sort by time.
std::wstring backupName() {
    const LocalStamp t = localNow();
    char buf[40];
    std::snprintf(buf, sizeof buf, "\\backup-%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return toWide(buf);
}

}  // namespace

// The length counts the bytes of the content alone, not the line feed added after it: four bytes
// for fill.txt give "@@FILE fill.txt 4", a line feed, the four bytes and one more line feed. As
// the reader goes by length, content may itself contain a line that looks like a tag.
void bundleAddFile(BundleWriter& w, std::string_view nameUtf8, std::string_view content) {
    w.text += entryTag;
    w.text += nameUtf8;
    w.text += ' ';
    w.text += std::to_string(content.size());
    w.text += '\n';
    w.text += content;
    w.text += '\n';
    ++w.count;
}

// Each kept line is written with a line feed, also a last one that had none: "a", "proxy x" and an
// unfinished "b" become "a" and "b", both ended.
std::string stripLocalLines(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        const std::string_view line = text.substr(start, end - start);
        if (line.substr(0, 6) != "proxy ") {
            out += line;
            out += '\n';
        }
        start = end + 1;
    }
    return out;
}

// The name is appended to the pending folder to form a path, so it must be a listed settings file,
// matched exactly, or a single theme file. A name with ".." or a colon is refused before anything
// else, because it could lead out of that folder.
bool bundleNameAllowed(std::string_view name) {
    if (name.find("..") != std::string_view::npos || name.find(':') != std::string_view::npos) return false;
    for (const char* f : settingsFiles)
        if (name == f) return true;
    if (name.substr(0, themesPrefix.size()) != themesPrefix) return false;
    const std::string_view file = name.substr(themesPrefix.size());
    // One file directly in the themes folder: anything else would stay in the
    // pending folder, which the next start could then never clear.
    if (file.size() <= themeExt.size() || file.substr(file.size() - themeExt.size()) != themeExt) return false;
    // Compared as unsigned, so the bytes of a UTF-8 name, which are 0x80 and above, are not taken
    // for control characters.
    for (unsigned char c : file)
        if (c < 0x20 || c == '\\' || c == '/') return false;
    return true;
}

// Reads the entries in order and stops at the first that does not fit, with the reason in why. ok
// is set only after the last one, while entries may already hold the earlier ones, so callers must
// look at ok first.
BundleRead bundleParse(std::string_view data) {
    BundleRead r;
    if (data.substr(0, bundleHeader.size()) != bundleHeader) {
        r.why = "нет заголовка";
        return r;
    }
    std::size_t pos = bundleHeader.size();
    while (pos < data.size()) {
        // Counts from 1 for the message: with two entries read, a fault is reported for the third.
        const std::string no = "запись " + std::to_string(r.entries.size() + 1) + ": ";
        if (data.find_first_not_of("\r\n", pos) == std::string_view::npos) break;   // blank tail
        if (data.substr(pos, entryTag.size()) != entryTag) {
            r.why = no + "нет «@@FILE »";
            return r;
        }
        const std::size_t lf = data.find('\n', pos);
        if (lf == std::string_view::npos) {
            r.why = no + "строка без конца";
            return r;
        }
        const std::string_view line = data.substr(pos + entryTag.size(), lf - pos - entryTag.size());
        // The length is the last word, so a theme name may hold blanks.
        const std::size_t sp = line.rfind(' ');
        std::size_t len = 0;
        const std::string_view lenText = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
        const auto conv = std::from_chars(lenText.data(), lenText.data() + lenText.size(), len);
        // The whole last word must be a number: "12x" stops early and is refused, as are a sign, a
        // value too large for size_t and an entry with no name before the blank.
        if (sp == 0 || sp == std::string_view::npos || lenText.empty() || conv.ec != std::errc() ||
            conv.ptr != lenText.data() + lenText.size()) {
            r.why = no + "нет имени или длины";
            return r;
        }
        // Compared with what is left after the line, not by adding, because lf + 1 + len could
        // wrap for a huge length.
        if (len > data.size() - lf - 1) {
            r.why = no + "длина больше файла";
            return r;
        }
        std::size_t next = lf + 1 + len;
        // The line feed after the content may be missing only at the very end of the data.
        // Anywhere else a different byte means the length is wrong, and reading on would start in
        // the middle of an entry.
        if (next < data.size()) {
            if (data[next] != '\n') {
                r.why = no + "длина не сходится";
                return r;
            }
            ++next;
        }
        r.entries.push_back({std::string(line.substr(0, sp)), data.substr(lf + 1, len)});
        pos = next;
    }
    r.ok = true;
    return r;
}

void settingsExport(void* owner) {
    const std::wstring path = settingsShell().pickSavePath(
        owner, {{L"Настройки Vantrel Dovarin (*.vtl)", L"*.vtl"}}, L"vtl", L"VantrelDovarin_настройки.vtl");
    // The path is asked for first, so a cancelled dialog saves and writes nothing.
    if (path.empty()) return;
    settingsSave();
    if (layoutSaveHook) layoutSaveHook();
    flushFileWrites();   // the bundle takes the files from the disk
    BundleWriter w;
    w.text = bundleHeader;
    const std::wstring dir = dataDir();
    for (const char* name : settingsFiles) {
        const std::wstring file = dir + L"\\" + toWide(name);
        // A file that does not exist gets no entry, and importApply then leaves the other
        // computer's own file of that name in place.
        if (!exists(file)) continue;
        std::string bytes = readFile(file);
        if (std::string_view(name) == "settings.txt") bytes = stripLocalLines(bytes);
        bundleAddFile(w, name, bytes);
    }
    const std::wstring themes = themesDir();
    for (const std::string& name : themeFilesIn(themes))
        bundleAddFile(w, std::string(themesPrefix) + name, readFile(themes + L"\\" + toWide(name)));
    if (!writeFileAtomic(path, w.text)) {
        appJournal.add("Экспорт не удался: файл не записан", true);
        return;
    }
    DayLog::write("Настройки экспортированы: " + toUtf8(path) + " (" + std::to_string(w.count) +
                      " файлов, без ключей бирж и прокси)",
                  false);
    appJournal.add("Настройки сохранены в файл (без ключей бирж и прокси)", false, true);
}

// Changes none of the current settings files; it only fills the pending folder and asks for a
// restart. The question comes after the parse, so the user is asked only about a bundle that can
// be read to its end.
void settingsImport(void* owner) {
    SettingsShell& shell = settingsShell();
    const std::wstring path =
        shell.pickOpenPath(owner, {{L"Настройки Vantrel Dovarin (*.vtl)", L"*.vtl"}, {L"Все файлы", L"*.*"}});
    if (path.empty()) return;
    const std::string data = readFile(path);
    // Tested ahead of the parse so that a file of another kind gets its own message instead of
    // being called damaged.
    if (data.substr(0, bundleHeader.size()) != bundleHeader) {
        appJournal.add("Это не файл настроек Vantrel Dovarin", true);
        return;
    }
    const BundleRead bundle = bundleParse(data);
    if (!bundle.ok) {
        // Nothing of a damaged bundle is taken: half of one would mix two
        // computers' settings.
        DayLog::write("Импорт настроек: файл повреждён (" + bundle.why + ") — ничего не импортировано", true);
        appJournal.add("Файл настроек повреждён — ничего не импортировано", true);
        return;
    }
    if (!shell.askYesNo(owner,
                        L"Заменить настройки программы настройками из файла?\n\nКлючи бирж и прокси этого "
                        L"компьютера остаются. Текущие настройки сохранятся в папку backup-… рядом с ними. "
                        L"Программа перезапустится."))
        return;
    const std::wstring pending = importPendingDir();
    std::error_code ec;
    fs::remove_all(fsPath(pending), ec);   // an older import not yet applied is replaced whole
    makeDir(pending);
    makeDir(pending + L"\\themes");
    int written = 0;
    std::string failed;
    for (const BundleEntry& e : bundle.entries) {
        // An unknown name is logged and passed over, and the rest goes on. A failed write is
        // different: it calls off the whole import below.
        if (!bundleNameAllowed(e.name)) {
            DayLog::write("Импорт настроек: «" + e.name + "» не из списка настроек — пропущен", false);
            continue;
        }
        // Stripped here as well, so proxy lines in a bundle never get into the pending settings.
        const std::string bytes = e.name == "settings.txt" ? stripLocalLines(e.content) : std::string(e.content);
        if (writeFileAtomic(pending + L"\\" + toWide(e.name), bytes))
            ++written;
        else
            failed += (failed.empty() ? "" : ", ") + e.name;
    }
    if (!failed.empty()) {
        // With the pending folder gone, the next start finds nothing to apply and no half-written
        // import takes effect.
        fs::remove_all(fsPath(pending), ec);
        DayLog::write("Импорт настроек не удался: не записаны " + failed + " — настройки не изменены", true);
        appJournal.add("Импорт не удался: файл не записан", true);
        return;
    }
    DayLog::write("Импорт настроек: " + std::to_string(written) + " файлов — при перезапуске", false);
    shell.restartProgram();
}

// Without a pending folder there is nothing to do, and it returns at once. Otherwise each file is
// handled on its own, so one that fails does not hold back the others.
void importApply() {
    const std::wstring pending = importPendingDir();
    std::error_code ec;
    if (!fs::is_directory(fsPath(pending), ec)) return;
    const std::wstring dir = dataDir();
    const std::wstring backup = dir + backupName();
    makeDir(backup);
    makeDir(backup + L"\\themes");
    // Read before the loop replaces settings.txt, because afterwards this computer's proxy lines
    // would be found only in the backup.
    const std::string localLines = proxyLines(readFile(dir + L"\\settings.txt"));
    std::string failed;
    // Every pending file is used once: applied, or moved into the backup
    // folder when it could not be applied. One left pending would be applied
    // again at every start, over whatever the user changed in between.
    const std::wstring notApplied = backup + L"\\not-applied";
    // Clears one pending file away, whatever the outcome. When the move to the not-applied folder
    // fails, it falls through and tries to delete the file instead.
    const auto settle = [&](const std::wstring& from, const std::wstring& wname, const std::string& name,
                            bool applied) {
        if (!applied) {
            failed += (failed.empty() ? "" : ", ") + name;
            makeDir(notApplied);
            std::error_code mec;
            fs::rename(fsPath(from), fsPath(notApplied + wname), mec);
            if (!mec) return;
        }
        std::error_code rec;
        fs::remove(fsPath(from), rec);
    };
    // The current file goes into the backup before it is replaced; when that
    // copy fails the current file is kept.
    const auto replace = [&](const std::wstring& to, const std::wstring& saved, const FileHead& in,
                             std::string bytes) {
        // A file that could not be opened, failed while being read or was cut at the size limit
        // must not replace a whole one. A file with no current counterpart needs no backup and is
        // simply written.
        if (!in.opened || in.failed || in.cut) return false;
        if (exists(to) && !copyFileAtomic(to, saved)) return false;
        return writeFileAtomic(to, bytes);
    };
    for (const char* name : settingsFiles) {
        const std::wstring wname = L"\\" + toWide(name);
        const std::wstring from = pending + wname;
        if (!exists(from)) continue;
        // Used for its flags, which tell a failed or cut read from a file that is really empty.
        const FileHead in = readFileHead(from, maxReadFileBytes);
        std::string bytes = in.text;
        // The local proxy lines go in front of the imported text, which is stripped again so that
        // only this computer's lines remain.
        if (std::string_view(name) == "settings.txt") bytes = localLines + stripLocalLines(bytes);
        settle(from, wname, name, replace(dir + wname, backup + wname, in, std::move(bytes)));
    }
    const std::wstring themes = themesDir();
    for (const std::string& name : themeFilesIn(pending + L"\\themes")) {
        const std::wstring wname = L"\\" + toWide(name);
        const std::wstring from = pending + L"\\themes" + wname;
        const FileHead in = readFileHead(from, maxReadFileBytes);
        settle(from, wname, "themes\\" + name, replace(themes + wname, backup + L"\\themes" + wname, in, in.text));
    }
    // Drops the folder with whatever the two loops did not pick up, so the next start does not
    // find it again.
    fs::remove_all(fsPath(pending), ec);
    // Nothing is rolled back: files already replaced stay replaced, and the message names those
    // that failed, the folder they were put in and the backup of the old ones.
    if (!failed.empty()) {
        DayLog::write("Настройки импортированы не полностью: не записаны " + failed + " (они в " +
                          toUtf8(notApplied) + "); прежние — в " + toUtf8(backup),
                      true);
        appJournal.add("Настройки импортированы не полностью: не записаны " + failed, true);
        return;
    }
    DayLog::write("Настройки импортированы; прежние — в " + toUtf8(backup), false);
}
