#include "app/settings_proxies.h"

#include "ui/win.h"

void drawProxies(Win&, float, float, float, float) {}
