// Host stand-in: no screen to read and no picker window or hook.
#include "ui/color_edit.h"

std::int32_t screenPixel(int, int) { return 0; }

PickerSystem& pickerSystem() {
    static PickerSystem none;
    return none;
}
