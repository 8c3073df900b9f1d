// FIXME: stand-in for the title bar until its own drawing lands (it replaces
// this file): one row, the bar filled with the title colour, hashed by the
// window's tab captions and active tab.
#include "app/redraw.h"
#include "app/title_bar.h"
#include "ui/theme_slots.h"

int titleBarHeight(const Win& w) {
    (void)w;
    return 30;
}

void drawTitleBar(Win& w, int width) {
    w.fill({0, 0, static_cast<float>(width), static_cast<float>(titleBarHeight(w))}, th::title, 1);
}

std::uint64_t titleHash(const Win& w) {
    HashMix mix;
    mix.num(static_cast<double>(w.tabs.size()));
    mix.num(w.activeTab);
    for (std::size_t i = 0; i < w.tabs.size(); ++i)
        for (wchar_t c : tabCaption(w, static_cast<int>(i))) mix.word(static_cast<std::uint64_t>(c));
    return mix.h;
}
