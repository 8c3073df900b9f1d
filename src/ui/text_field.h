// The one text field being edited: its drawing (editText), the presses, keys
// and characters offered to it, and the clipboard it copies to and pastes
// from. The caller owns the string; EditState follows the field drawn focused
// last. UI thread only.
#pragma once
#include <cstdint>
#include <string>

#include "ui/edit_state.h"
#include "ui/win.h"

// What the fields ask of the system; the Windows edge fills it (GetKeyState,
// the double-click time, mouse capture, the clipboard), the host build leaves
// keys up and the clipboard empty. Tests replace members.
struct FieldSystem {
    bool (*keyHeld)(int vk) = nullptr;          // VK_SHIFT, VK_CONTROL
    bool (*keyToggled)(int vk) = nullptr;       // VK_CAPITAL
    std::uint32_t (*doubleClickMs)() = nullptr;
    void (*capture)(void* hwnd) = nullptr;
    // The clipboard's Unicode text as it is; empty when there is none or it
    // cannot be opened.
    std::wstring (*clipGet)(void* hwnd) = nullptr;
    // Puts a text on the clipboard; true only when the clipboard holds it.
    // The shell installs the one that also shows the failure notice.
    bool (*clipPut)(void* hwnd, const std::wstring& text) = nullptr;
};
extern FieldSystem fieldSystem;
// Puts a text on the system clipboard; true only when the clipboard holds it
// (Windows; the host stand-in holds nothing).
bool systemClipPut(void* hwnd, const std::wstring& text);

constexpr std::uint64_t fieldFocusMs = 1500;
// A paste into a field without a limit of its own keeps at most this many units.
constexpr std::size_t pasteMaxUnits = 1024;

// Virtual-key codes the fields read.
namespace vk {
constexpr int back = 0x08, tab = 0x09, enter = 0x0D, shift = 0x10, control = 0x11, escape = 0x1B,
              end = 0x23, home = 0x24, left = 0x25, up = 0x26, right = 0x27, down = 0x28, del = 0x2E,
              capital = 0x14;
}

enum class Focus { No, Yes };
enum class Password { No, Yes };
enum class SelectAll { No, Yes };
// Draws the caller's string in r; focused, as the field being edited with its
// selection and blinking caret. The rule filters what a paste brings in.
void editText(Win& w, const RectF& r, std::wstring& text, Focus focused, ThemeColor c, TextFormat* f,
              Password password, SelectAll selectAll, const FieldRule& rule = {});

// One line of a field that keeps its own caret (not the one EditState
// follows): the text as it stands, shifted left when the caret would fall
// past the right edge, and while the field has the focus its caret before
// character `caret` (past the end: after the last one), blinking as the
// edited field's caret: 530 ms on, 530 ms off, which the 530 ms caret timer's
// repaints show in turn.
void drawTextCaret(Win& w, const RectF& r, const std::wstring& text, std::size_t caret, bool focused, ThemeColor c,
                   TextFormat* f, std::uint64_t nowMs);

// A left press at (x, y); true when the focused field took it. A null window
// matches any.
bool editClick(const Win* w, float x, float y);
// An editing key of the focused field; true when taken.
bool editKey(const Win* w, int virtualKey);

void editInsert(std::wstring& text, const std::wstring& s);
void editChar(std::wstring& text, wchar_t c);
void editBackspace(std::wstring& text);
bool editDeleteSel(std::wstring& text);
void editClamp();
// May the string take one more character under the limit?
bool editRoom(const std::wstring& text, int limit);
bool fieldActive(const std::wstring& text);
// A field is live: drawn focused less than 1500 ms ago and not closed since.
bool fieldLive();
// Its owner closed the field of this text (committed, dropped, its box or
// rename ended): when it is the focused field, the edit state forgets it, so
// its keys go back to their other takers at once.
void fieldClose(const std::wstring& text);

// Pastes the clipboard into a field by its rule (the one paste of every
// field): what pasteFiltered keeps of it for the room the text has, replacing
// the selection of the focused field.
void fieldPaste(std::wstring& text, const FieldRule& rule, void* hwnd);

// The clipboard's text trimmed of white space at both ends.
std::wstring clipboardText();
// What a paste into a field of that rule inserts: no control characters, only
// what the rule accepts, within its limit (or pasteMaxUnits) counting the
// room the field has.
std::wstring pasteFiltered(const std::wstring& clip, const FieldRule& rule, std::size_t room);
