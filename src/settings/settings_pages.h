// The one set of page variables the settings pages draw from; each settings
// window swaps its own copy in while it draws (SetScope). UI thread only.
#pragma once
#include <cstdint>
#include <vector>

struct PageItem {
    std::int32_t id = 0;
};

struct SettingsPages {
    std::int32_t page = 0;          // current page
    std::int32_t subPage = 0;
    std::vector<PageItem> itemsA, itemsB;
    float scroll = 0;
    float pageScroll[24] = {};      // scroll offset per page key
    float scrollMax = 0;            // of the page last drawn (0 for pages 0, 1 and the themes)
    std::int32_t navPick[7] = {};   // the item last chosen in each navigation section
};
extern SettingsPages settingsPages;

// Page key of the open page and sub-page (0 to 23).
std::int32_t setPageKey();

// Scroll offset of the open page: 0 for pages 0 and 1 and sub-page 3 of
// page 3, else the one stored for its page key.
float setPageScroll();
