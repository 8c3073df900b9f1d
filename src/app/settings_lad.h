// The page of the ladder-settings window ("Настройки стакана"): the scoped
// ladder settings of one coin, one connection or all connections, edited on
// the dialog's working copy (settings/lad_dlg.h) with the scope buttons,
// "Сбросить", "Применить" and "Отмена", in foldable cards of number, check,
// choice and special rows. Each row shows the value of the edited scope, else
// the one inherited from the wider scopes, marks a change not yet applied in
// blue and, at a coin or a connection, offers "↺" to drop its own value. The
// opener state is ladDlg (LadDlgState). UI thread only.
#pragma once
#include <string>
#include <vector>

#include "settings/set_nav.h"

struct Win;

// Draws the page in the page rectangle (inside the frame's scroll and clip)
// and registers its controls.
void drawLadSettings(Win& w, const ContentRect& r);

// The lines a note of a card takes in a width (split at its line breaks and
// between words; a word wider than the line stands alone and is clipped).
std::vector<std::wstring> ladNoteLines(const std::wstring& text, float width);
