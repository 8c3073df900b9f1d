/*
 * Looks windows up in the window list, moves layout trees between a window's tabs and ranks magnet
 * candidates. The shown tree sits in tree while its slot in tabs is null, so each tree has one
 * owner; switchTab keeps that up and the destructor needs it to free nothing twice.
 */
#include "ui/win.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

std::vector<Win*> winList;
Win* currentWin = nullptr;

bool isOpenWindow(const Win* w) {
    return w && std::find(winList.begin(), winList.end(), w) != winList.end();
}

Win* winOf(const void* hwnd) {
    if (!hwnd) return nullptr;
    for (Win* w : winList)
        if (w->hwnd == hwnd) return w;
    return nullptr;
}

Win* mainWin() {
    for (auto it = winList.rbegin(); it != winList.rend(); ++it)
        if ((*it)->main) return *it;
    return nullptr;
}

Win::~Win() {
    for (LayoutNode* t : tabs) freeLayout(t);
    freeLayout(tree);
    freeLayout(expandedTree);
    if (currentWin == this) currentWin = nullptr;
}

LayoutNode* makeLayoutNode() { return new LayoutNode; }

void freeLayout(LayoutNode* node) {
    if (!node) return;
    freeLayout(node->a);
    freeLayout(node->b);
    delete node;
}

// With tabs {null, t1, t2} and tab 0 showing t0, switchTab(2) leaves {t0, t1, null} and puts t2 in
// tree.
void Win::switchTab(int n) {
    if (n < 0 || static_cast<std::size_t>(n) >= tabs.size() || n == activeTab) return;
    if (activeTab >= 0 && static_cast<std::size_t>(activeTab) < tabs.size()) {
        freeLayout(tabs[activeTab]);   // a tree left in the slot would leak
        tabs[activeTab] = tree;
    } else {
        // No slot can take the shown tree, so it is freed before its pointer is overwritten.
        freeLayout(tree);
    }
    tree = tabs[n];
    tabs[n] = nullptr;
    activeTab = n;
    tabNotices.erase(n);
}

std::wstring tabCaption(const Win& w, int n) {
    if (n >= 0 && static_cast<std::size_t>(n) < w.tabNames.size() && !w.tabNames[n].empty()) return w.tabNames[n];
    return L"Вкладка " + std::to_wstring(n + 1);
}

bool winRectText(MagnetBest& best, long dist, long dx, long dy, const RectL& r) {
    // On a tie the earlier candidate stays: once -12 is stored as 12, another 12 is refused.
    if (std::labs(dist) >= best.dist) return false;
    best.dist = std::labs(dist);
    best.dx = dx;
    best.dy = dy;
    char buf[96];
    std::snprintf(buf, sizeof buf, "окно %ld,%ld–%ld,%ld", r.left, r.top, r.right, r.bottom);
    best.text = buf;
    return true;
}
