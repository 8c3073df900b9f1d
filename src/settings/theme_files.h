// Theme files (.theme in the themes folder): writing the palette under a
// name, reading one back into the colour registry's own values, saving as a
// new theme, importing a file the user picks, and the colour edits that keep
// the current theme's file up to date. Interface thread only.
//
// The colour registry lives in ui/, above this layer: it installs itself at
// start-up as the ThemeHost, before settings.txt is read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One registry row as theme files see it.
struct ThemeRow {
    std::string key;         // ASCII, unique
    int32_t rgb = 0;         // colour shown now
    bool linked = false;     // follows another slot unless it has its own value
    bool hasOwn = false;
    int32_t ownRgb = 0;
};

class ThemeHost {
public:
    virtual ~ThemeHost() = default;
    virtual std::size_t rowCount() const = 0;
    virtual ThemeRow row(std::size_t i) const = 0;
    virtual void setOwn(std::size_t i, bool own, int32_t rgb) = 0;
    virtual void applyTheme() = 0;      // recomputes every colour
    virtual void invalidateAll() = 0;   // full redraw of every window
};
// nullptr: none (theme files are then left alone).
void setThemeHost(ThemeHost* host);
ThemeHost* themeHost();

constexpr const char* themeHeader = "# Vantrel Dovarin theme";
inline constexpr std::string_view themeExt = ".theme";

// The "*.theme" files directly in a folder (UTF-8 file names), as the
// listing gives them; none when the folder cannot be read.
std::vector<std::string> themeFilesIn(const std::wstring& dir);
// The themes of the themes folder: the file names without the extension,
// sorted by their UTF-8 bytes.
std::vector<std::string> themeNames();

// themesDir + "\" + name + ".theme".
std::wstring themePath(std::string_view nameUtf8);
// The typed name as a file name: \ / : * ? " < > | become "_".
std::string themeFileName(std::wstring_view typed);

// The theme file text of the palette shown now (CR LF lines).
std::string themeText(std::string_view nameUtf8);
// Reads the file's colours into the rows' own values; true when at least one
// key named a row (false also when the file cannot be opened).
bool themeRead(const std::wstring& path);
// Writes the palette shown now as a theme file; false when it could not be
// written (the old file is then kept).
bool themeWrite(const std::wstring& path, std::string_view nameUtf8);

// Clears every own value, then reads the current theme's file; a file that
// cannot be read or holds no colour clears the theme name. Does not apply.
void themeLoad();
// Writes the palette to the current theme's file when a theme is named; true
// when there was nothing to write or it was written. A failed write is
// reported in the journal.
bool themeSaveCurrent();
// The themes card's "save as" button and the keys of its name box.
void themeSaveAs();
bool themeSaveAsKey(int keyCode);
// Asks for a theme file and makes it the current theme.
void themeImport(void* owner);

// What the colour editor recorded when it opened for a theme row.
struct ThemePickStart {
    int32_t row = -1;
    bool hadOwn = false;
    int32_t ownRgb = 0;
    int32_t shownRgb = 0;
};
void themeSlotPick(const ThemePickStart& start, int32_t chosenRgb);
void themeSlotReset(int32_t row);
void gridColourPick(int32_t rgb);
