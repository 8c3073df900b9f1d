// The host build has no imaging component: no picture is made.
#include "app/tg_shot.h"

bool tgShotRenderPng(const TgShotSize&, const std::function<void(Win&)>&, std::string& png) {
    png.clear();
    return false;
}
