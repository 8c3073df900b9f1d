// The cards of the settings pages and the column they are laid out in; the
// widgets themselves are Win members (ui/win.h). Every paint draws them again
// from the settings; a fold or unfold is saved in settings.txt (sfold) at
// once. UI thread only.
#pragma once
#include <set>
#include <string>

#include "ui/win.h"

// A settings column: the window, the cards' left and right edges and the top
// of the next card, which the card functions advance.
struct SCol {
    Win& win;
    float x = 0;
    float right = 0;
    float y = 0;
};

enum class Foldable { No, Yes };

// The titles of the folded cards (as the callers pass them, untranslated):
// settings.txt's sfold.
std::set<std::wstring>& foldedCards();

// A card of a 30 px header and h of content from x to right at y; the title
// in its header, and when foldable an open arrow and the header as a fold
// region. Returns the top of the content, y + 32.
float sCard(Win& w, float x, float right, float y, float h, const std::wstring& title, Foldable foldable);
// A foldable card at the column's y, then the column moves below it and the
// gap. Open: contentTop gets the content's top and the result is true.
// Folded: only the header (its region unfolds), contentTop is left alone and
// the result is false: the caller draws none of its rows.
bool sCardF(SCol& col, float h, const std::wstring& title, float& contentTop, float gap);
