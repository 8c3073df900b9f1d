// The "Прострелы" cards of the algorithms page: the ladder of up to six
// orders at distances from the price, when it is moved, what a fill does and
// where it runs. No state of its own: it shows the stored settings at every
// paint and each click or typed value changes them at once. UI thread only.
#pragma once
#include <cstdint>
#include <string>

#include "ui/win.h"

// The cards of the key's settings, from y on.
void drawStrel(Win& w, const RectF& page, float y, const std::string& key);
// The value button of entry n + 30: the value and its unit ("%g%ls"), the
// edit buffer while that entry is open; a click opens it with "%g".
void numField(Win& w, const RectF& r, double value, std::int32_t n, const wchar_t* unit);
