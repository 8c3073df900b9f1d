// Theme colours: each themeable colour of the program is one global
// ThemeColor; themeSlots() is the registry the themes page and theme files
// go through. Registered once by the static initialiser, read by drawing code
// on the UI thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ThemeColor {
    std::int32_t rgb = 0;    // 0xRRGGBB
    std::int32_t slot = -1;  // index in themeSlots(), -1 for no slot
};

struct ThemeSlot {
    ThemeColor* variable = nullptr;
    std::string key;          // key in theme files
    std::wstring group;       // group label on the themes page
    std::wstring label;       // item label
    std::int32_t defaultRgb = 0;  // a linked slot: the linked colour at registration
    ThemeColor* linked = nullptr;
    bool hardToClick = false;     // shown only briefly or under the mouse
    std::int32_t effectiveDefault = 0;
    bool hasOwn = false;
    std::int32_t ownRgb = 0;
};

// The registry (function-local static, so it exists before any static
// initialiser registers into it).
std::vector<ThemeSlot>& themeSlots();

void themeSlot(ThemeColor& variable, std::int32_t defaultRgb, const char* key, const wchar_t* group,
               const wchar_t* label, ThemeColor* linked, bool hardToClick);
