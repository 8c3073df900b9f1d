// layout.txt: every panel with its view parameters and every trading window
// with its rectangle, tabs, layout trees, tab names, pin and magnet. The file
// is read once at start-up and rewritten whole when layoutDirty is set (the
// main tick, at most once a second) and when the main window closes.
// UI thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "settings/text_lines.h"
#include "ui/win.h"

struct Panel;

// Set by every change that layout.txt records; layoutSave clears it.
extern bool layoutDirty;

// Bounds of what the reader builds from a file, whatever the file says.
constexpr int maxLayoutWins = 100;
constexpr int maxLayoutTabs = 256;
constexpr int maxLayoutNodes = 20000;     // per window line
// Trees deeper than this are cut (the rest of the line is not read); no tree
// the program builds comes near it.
constexpr int maxLayoutDepth = 48;
constexpr std::int32_t maxPanelId = 1 << 30;
// Window coordinates are clamped to +-this on reading.
constexpr std::int32_t maxLayoutCoord = 1 << 20;

// The words of one line as the tree reader consumes them: a number that does
// not read stops the rest of the line.
struct LayoutWords {
    LineWords words;
    bool failed = false;
    int nodes = 0;                        // nodes made from this line so far
    explicit LayoutWords(std::string_view line) : words(line) {}
    bool word(std::string_view& w);
    bool number(std::int32_t& v);
    bool number(float& v);
};

// The tree text of a node ("S dir ratio A B" / "T active n ids", every token
// followed by a blank); replay panels are left out of the ids.
std::string layoutTreeText(const LayoutNode* node);
// A new tree read from the words, with the given parent; never null.
LayoutNode* layoutTreeRead(LayoutWords& in, LayoutNode* parent);

// The panel line of a panel (without the line end).
std::string panelLine(const Panel& p);
// Ids of the panels that some window's tree holds (every tab of every
// window, and an expanded panel).
std::set<std::int32_t> referencedPanelIds();
// Takes the panels no window holds out of the panel registry (a closed window's
// or tab's), so that they are not saved and their markets are let go;
// replay panels belong to their replay and stay. Returns how many went.
std::size_t dropUnreferencedPanels();
// The whole file text: "v 1", the panel lines of the panels some window
// holds, the win lines, CR LF each.
std::string layoutText();
// Rebuilds the panels and the trading windows from a file text; true when a
// main window was restored (the last restored window is made the main one
// when no line marks one).
bool layoutRead(std::string_view text);

std::wstring layoutPath();
// Replaces layout.txt (a temporary file in the same folder, then renamed)
// and clears layoutDirty. The text goes to the background file writer: when
// the file cannot be written the old file stays, the first failure of a
// spell is an important log line, and the writer tries again. Panels that no
// window's tree references are neither written nor kept. True: queued.
bool layoutSave();
// Start-up without a restored layout: the panel registry emptied (panels of a
// file whose windows all failed go), one main trading window at r with the
// main title whose leaf holds one new ladder without a symbol, layoutDirty
// set. False when the window could not be opened.
bool openDefaultLayout(const RectI& r);
// Reads layout.txt (layoutRead); false when it is missing or restores no window.
bool layoutLoad();
