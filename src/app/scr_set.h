// The screener settings window (an immediate-mode form): the templates of the
// screener panel it was opened for and the fields of the panel's template,
// each change written to the template at once and all templates saved.
// Every paint rebuilds the click list. UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/edit_state.h"
#include "ui/widgets.h"
#include "ui/win.h"

struct Panel;
struct ScrTemplate;

// The panel the window was opened for (0 none).
extern std::int32_t scrSetPanel;
// The open list: 0 none, 1 window periods, 2 quote currencies.
extern std::int32_t scrSetDropdown;
// Field being edited (0 name, 1 threshold, 2 minimum volume, 3 sound
// threshold, 4 signal lifetime; -1 none) and its text.
extern std::int32_t scrSetField;
extern std::wstring scrSetEditText;
extern std::vector<ClickRegion> scrSetClicks;
// Empties a panel's current signals; installed by the screener, empty: none kept.
extern std::function<void(Panel&)> scrSignalsClear;

// The template of the window's panel (by the name the panel holds), or null.
ScrTemplate* scrSetTarget();
void drawScrSet(Win& w);
// A left press in the window; false when it hit no widget.
bool scrSetClick(float x, float y);
// Commits the field being edited into the window's template (the name when
// it is new and not empty, a threshold above 0, volumes and the sound
// threshold at least 0, a lifetime above 0 held to 3600 s), ends the edit and
// saves the list, also when nothing was taken. Nothing without an edit or a
// template.
void scrFieldCommit();
// The template buttons: a new template (a copy of the window's, else the
// defaults) that the window's panel switches to; the deletion of the
// window's template (only while another name is left), whose panels move to
// the first template; the window's panel switched to a template. Each
// commits the field being edited first and empties the switched panels'
// signals.
void scrTemplateNew();
void scrTemplateDelete();
void scrTemplateSelect(const std::string& name);
// Ends the edit and drops the typed text (Esc).
void screenerEditDrop();
// What field `id` takes, typed or pasted: the name any character, the numbers
// digits, ',' and '.'; 40 characters each.
FieldRule scrSetFieldRule(int id);
constexpr int scrFieldLimit = 40;

// The label of a window period: "1 мин" ... "4 часа", any other value "1 день".
std::wstring scrWindowLabel(std::int32_t minutes);
// The width of a template's button: 7.5 per UTF-8 byte of the name, plus 24.
float scrTemplateButtonWidth(const std::string& name);
