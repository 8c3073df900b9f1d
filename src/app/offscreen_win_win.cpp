#include <d2d1.h>

#include "app/offscreen_win.h"
#include "ui/win.h"

void releaseOffscreenWin(Win& w) {
    for (auto& [key, bmp] : w.logoCache)
        if (bmp) bmp->Release();
    w.logoCache.clear();
    w.logoCacheTarget = nullptr;
    w.cv = nullptr;
    w.ownCanvas.reset();
    w.target = nullptr;
    w.brush = nullptr;
}
