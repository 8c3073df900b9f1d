// Top-level windows as the foundation's helpers see them: kind, tabs and their
// layout trees, the settings-page state a settings window keeps for itself,
// tab captions and the window magnet's search. UI thread only.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "settings/settings_pages.h"

struct LayoutNode {
    std::vector<std::int32_t> panelIds;
    LayoutNode* a = nullptr;  // both null in a leaf
    LayoutNode* b = nullptr;
};
// Deletes a node, its panel ids and both subtrees; null is nothing to do.
void freeLayout(LayoutNode* node);

struct Win {
    void* hwnd = nullptr;
    std::int32_t kind = 0;                  // 1 and 9: the settings windows
    std::vector<LayoutNode*> tabs;          // the shown tab's slot is empty
    std::vector<std::wstring> tabNames;     // own names, empty when unnamed
    LayoutNode* shown = nullptr;
    int activeTab = 0;
    std::set<int> dealTabs;                 // tabs marked for a deal while hidden
    // Own settings page (-1 for none) and own copies of the page state.
    std::int32_t ownPage = -1;
    std::vector<PageItem> itemsA, itemsB;
    float scroll = 0;

    // Shows tab n; a bad index or the shown tab changes nothing.
    void switchTab(int n);
};

// Every open top-level window, and the one that last had the user's attention.
extern std::vector<Win*> openWindows;
extern Win* currentWin;
bool isOpenWindow(const Win* w);

// Own name of tab n, else "Вкладка n+1".
std::wstring tabCaption(const Win& w, int n);

// Window magnet search: keeps the nearest candidate and its text.
struct MagnetBest {
    long dist = 0x7FFFFFFF;
    long dx = 0, dy = 0;
    std::string text;         // "окно l,t–r,b" of the best candidate
};
struct RectL {
    long left = 0, top = 0, right = 0, bottom = 0;
};
// True when the candidate became the best.
bool winRectText(MagnetBest& best, long dist, long dx, long dy, const RectL& r);
