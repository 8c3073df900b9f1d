#include "app/settings_conns.h"

#include "ui/win.h"

void drawConnsTab(Win&, float, float, float, float) {}
