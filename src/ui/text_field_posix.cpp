// Host stand-in of the fields' system side: no key is held, presses never
// repeat as double presses beyond the usual 500 ms, the clipboard is empty.
#include "ui/text_field.h"

FieldSystem fieldSystem;

bool systemClipPut(void*, const std::wstring&) { return false; }
