// The notifications window (the whole event journal, newest first, all or
// errors only, and a button to the log folder) and the plaque that trading
// windows show at the bottom of a ladder or of the window. Painted on the UI
// thread; the journal is only read, under its lock, while it is copied.
#pragma once
#include <cstdint>
#include <string>

#include "ui/theme_color.h"
#include "ui/win.h"

class Journal;

extern bool notesErrorsOnly;        // false: every entry
extern std::int32_t notesScroll;    // first shown row, 0 the newest entry

constexpr float notesRowHeight = 22;
constexpr float notesListTop = 50;

// Paints the notifications window from that journal (the program's own by default).
void drawNotes(Win& w);
void drawNotes(Win& w, Journal& journal);
// The mouse wheel over the window: three rows a notch (the whole notches the
// window procedure counted), never above the newest.
void notesWheel(int notches);
// Creates the log folder when missing and opens it (failures ignored;
// the host build only creates it).
void openLogsFolder();

enum class PlaqueKind { Normal, Error };
// One plaque centred between left and right, its lower edge 4 px above bottom:
// at most four word-wrapped lines counted by an average character width.
void drawPlaque(Win& w, float left, float right, float bottom, const std::wstring& text, PlaqueKind kind,
                ThemeColor textColour);
// The plaque's box for a text of that many lines, the longest of that many units.
RectF plaqueBox(float left, float right, float bottom, std::size_t lines, std::size_t longest);
// Characters a plaque line holds between left and right (at least 4).
std::size_t plaqueLineChars(float left, float right);

// The newest journal entry that is not quiet, as the plaques show it.
struct StatusMsg {
    std::string text;              // empty: the journal holds no such entry
    bool isError = false;
    bool quiet = false;
    std::string key;               // symbol key, empty for none
    std::int64_t time = 0;         // seconds since 1970
    std::uint64_t until = 0;       // tick (ms) until which it shows
    std::uint32_t seen = 0;        // the journal's count of non-quiet entries at the pick
};
extern StatusMsg statusMsg;
constexpr std::uint64_t statusShowMs = 2500, statusErrorShowMs = 4500;
// Takes the newest non-quiet entry; it shows from now for 2.5 s (4.5 s for an error).
void statusPick(Journal& journal, std::uint64_t nowTickMs);
// True while the message shows.
bool statusActive(std::uint64_t nowTickMs);

// What a ladder's plaque shows of the message: a screener signal only its
// last word (falling in plaque_scr_dn, else plaque_scr_up); an exchange error
// its shortened tail; anything else the whole text.
struct MessagePlaque {
    std::wstring text;
    PlaqueKind kind = PlaqueKind::Normal;
    ThemeColor colour;
};
MessagePlaque messagePlaque(const std::string& text, bool isError);
// The plaque's bottom in a ladder leaf: above the position line and the bottom
// bar by how far each is faded in (0..1).
float leafPlaqueBottom(float leafBottom, float positionFade, float barFade);
