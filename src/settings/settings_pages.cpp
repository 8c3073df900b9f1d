#include "settings/settings_pages.h"

#include <algorithm>

SettingsPages settingsPages;

std::int32_t setPageKey() {
    const auto& s = settingsPages;
    if (s.page == 3) return s.subPage == 0 ? 3 : 16 + std::min(s.subPage, 7);
    if (s.page == 4) return s.subPage == 7 ? 21 : 9 + std::clamp(s.subPage, 0, 6);
    return s.page;
}

float setPageScroll() {
    const auto& s = settingsPages;
    if (s.page == 0 || s.page == 1 || (s.page == 3 && s.subPage == 3)) return 0;
    const int key = setPageKey();
    return key >= 0 && key < 24 ? s.pageScroll[key] : 0;
}
