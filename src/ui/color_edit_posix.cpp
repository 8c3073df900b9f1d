// Host stand-in: no screen to read.
#include "ui/color_edit.h"

std::int32_t screenPixel(int, int) { return 0; }
