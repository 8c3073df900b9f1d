#include "ui/win.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

std::vector<Win*> openWindows;
Win* currentWin = nullptr;

bool isOpenWindow(const Win* w) {
    return w && std::find(openWindows.begin(), openWindows.end(), w) != openWindows.end();
}

void freeLayout(LayoutNode* node) {
    if (!node) return;
    freeLayout(node->a);
    freeLayout(node->b);
    delete node;
}

void Win::switchTab(int n) {
    if (n < 0 || static_cast<std::size_t>(n) >= tabs.size() || n == activeTab) return;
    if (activeTab >= 0 && static_cast<std::size_t>(activeTab) < tabs.size()) {
        freeLayout(tabs[activeTab]);   // a tree left in the slot would leak
        tabs[activeTab] = shown;
    } else {
        freeLayout(shown);
    }
    shown = tabs[n];
    tabs[n] = nullptr;
    activeTab = n;
    dealTabs.erase(n);
}

std::wstring tabCaption(const Win& w, int n) {
    if (n >= 0 && static_cast<std::size_t>(n) < w.tabNames.size() && !w.tabNames[n].empty()) return w.tabNames[n];
    return L"Вкладка " + std::to_wstring(n + 1);
}

bool winRectText(MagnetBest& best, long dist, long dx, long dy, const RectL& r) {
    if (std::labs(dist) >= best.dist) return false;
    best.dist = std::labs(dist);
    best.dx = dx;
    best.dy = dy;
    char buf[96];
    std::snprintf(buf, sizeof buf, "окно %ld,%ld–%ld,%ld", r.left, r.top, r.right, r.bottom);
    best.text = buf;
    return true;
}
