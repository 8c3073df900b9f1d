// Small helpers of windows and panels: tab switching and layout trees (in
// app/win.h), the inline input box, the caret of the focused field, the ladder
// font's width factor, screener labels, click handlers of the PnL, deals and
// themes windows, the update lead and texts for state files. UI thread unless
// stated.
#pragma once
#include <cstdint>
#include <string>

#include "ladder/panel.h"

double panelInputNumber(const std::wstring& typed);

// Places the caret of the focused field at a mouse x; false when no field is
// focused, it was last drawn 1500 ms or more ago, or owner is given and is not
// the field's.
bool fieldCaretAt(const void* owner, float x);

// Average character width of a font face as a fraction of its size.
float fontWidthFactor(const std::wstring& face);
float fontWidthFactor();   // of the interface font face

std::wstring scrTemplateLabel(const Panel& panel, bool compact);

void dealsFilterClear();
void themeNameCancel();
void finTabSelect(int tab);
void finDayClose();
void finDaySelect(const std::string& dayKey);

// Any thread: hands a progress text to the replay-from-server dialog.
void postRouteText(const std::wstring& text);

std::string flatLine(std::string text);

constexpr int versionCode = 9901;   // 0.99.1
int updateLead();
