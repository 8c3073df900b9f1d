// The settings bundle (.vtl): export of the settings and theme files into one
// file, import of a bundle into the pending folder with a restart, and the
// apply of a pending import at the next start. Exchange keys and proxies
// never travel. Interface thread only; importApply runs before any other
// thread starts.
#pragma once
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

constexpr std::string_view bundleHeader = "VERIRUVARURAROV 1\n";

// The files a bundle may carry, all directly in the data folder, in export order.
extern const std::array<const char*, 16> settingsFiles;

struct BundleWriter {
    std::string text;
    int count = 0;
};
// Appends "@@FILE name length" LF, the content, LF.
void bundleAddFile(BundleWriter& w, std::string_view nameUtf8, std::string_view content);
// The text without its lines that begin with "proxy " (line ends kept; a
// last line without LF gains one).
std::string stripLocalLines(std::string_view text);

// A settings file name, or "themes\" and one theme file name ending ".theme".
bool bundleNameAllowed(std::string_view name);

struct BundleEntry {
    std::string name;
    std::string_view content;   // into the bundle's bytes
};
struct BundleRead {
    bool ok = false;
    std::string why;            // for the log line when not ok
    std::vector<BundleEntry> entries;   // every entry, allowed or not
};
// Checks the whole bundle: the header, then entries up to the end, each with
// its length as the last word of its line. One entry that does not parse
// refuses the bundle.
BundleRead bundleParse(std::string_view data);

// Writes settings.txt and the layout first; the shell installs this.
extern std::function<void()> layoutSaveHook;

void settingsExport(void* owner);
void settingsImport(void* owner);
void importApply();
