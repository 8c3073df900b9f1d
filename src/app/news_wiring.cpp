#include "app/news_wiring.h"

#include "app/app_tick.h"
#include "app/combo_window.h"
#include "app/layout_tools.h"
#include "app/redraw.h"
#include "app/startup.h"
#include "features/news/news_hooks.h"
#include "features/news/news_step.h"
#include "features/news/news_store.h"

void fillNewsSlots(StartupSys& sys) { sys.newsLoad = newsLoad; }

void installNews() {
    tickHooks().newsTick = newsTick;
    newsHooks.invalidateAll = invalidateAll;
    newsHooks.marketPicker = [](const std::string& coin, Exch market, const std::string& key) {
        comboOpen(coin, market, key);
    };
    newsHooks.showPanel = [](const std::string& key) { showPanel(key, 0); };
}
