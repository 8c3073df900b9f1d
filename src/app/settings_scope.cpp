#include "app/settings_scope.h"

#include <utility>

#include "settings/settings_pages.h"
#include "ui/widgets.h"
#include "ui/win.h"

namespace {
Win* scopeWin = nullptr;        // the settings window whose page state is swapped in
std::int32_t mainPage = 0;      // the main page while a window shows its own page

void swapPageState(Win* w) {
    std::swap(settingsPages.itemsA, w->ownClicks);
    std::swap(settingsPages.itemsB, w->ownClicks2);
    std::swap(settingsPages.scroll, w->scroll);
    std::swap(settingsPages.scrollMax, w->scrollMax);
    std::swap(widgetClicks, w->ownWidgetClicks);
    std::swap(fieldClicks, w->ownFieldClicks);
    std::swap(navClicks, w->ownNavClicks);
}
}  // namespace

SetScope::SetScope(Win* w) : w_(w), prev_(scopeWin), saved_(settingsPages.page) {
    if (!w || (w->kind != 1 && w->kind != 9)) return;
    active_ = true;
    own_ = w->page;
    // Inside an own-page window's scope the global page is that window's and
    // the main window's page waits in mainPage.
    nested_ = prev_ && prev_->page >= 0;
    if (own_ >= 0) {
        mainPage = nested_ ? mainPage : settingsPages.page;
        settingsPages.page = own_;
    } else if (nested_) {
        settingsPages.page = mainPage;
    }
    swapPageState(w);
    scopeWin = w;
}

SetScope::~SetScope() {
    if (!active_) return;
    scopeWin = prev_;
    if (!isOpenWindow(w_)) {
        // Its copies went with the window; none of its regions may run in another.
        widgetClicks.clear();
        fieldClicks.clear();
        navClicks.clear();
        return;
    }
    swapPageState(w_);
    if (own_ >= 0) {
        settingsPages.page = mainPage;
    } else if (nested_) {
        mainPage = settingsPages.page;
        settingsPages.page = saved_;
    }
    // The main window's own scope leaves the page as its click chose it.
}
