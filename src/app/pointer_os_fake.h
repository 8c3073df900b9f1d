// A recording PointerOs for the shell's tests: windows are placed on a
// screen by rectangle (client area at the window's top left), listed top
// down, and every capture, cursor move, timer, close and menu is recorded.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "app/pointer_os.h"
#include "app/win_os_fake.h"

class FakePointerOs : public PointerOs {
public:
    std::map<void*, RectI> rects;     // screen rectangles of the windows
    std::vector<void*> zOrder;        // top first
    std::set<void*> hidden;
    void* captured = nullptr;
    int releases = 0;
    PointL cursor;
    std::vector<PointL> cursorMoves;
    std::vector<void*> restored, foregrounded, closesPosted;
    std::vector<std::pair<std::uintptr_t, unsigned>> timers;
    std::vector<std::vector<MenuItem>> menus;
    int menuChoice = 0;

    void put(void* hwnd, RectI r) {
        rects[hwnd] = r;
        zOrder.insert(zOrder.begin(), hwnd);
    }
    void* rootWindowAt(PointL p) override {
        for (void* h : zOrder)
            if (!hidden.count(h) && inside(rects[h], p)) return h;
        return nullptr;
    }
    PointL screenToClient(void* h, PointL p) override { return {p.x - rects[h].left, p.y - rects[h].top}; }
    std::vector<void*> windowsTopDown() override { return zOrder; }
    bool isVisible(void* h) override { return !hidden.count(h); }
    RectI windowRect(void* h) override { return rects[h]; }
    PointL clientToScreen(void* h, PointL p) override { return {p.x + rects[h].left, p.y + rects[h].top}; }
    void captureMouse(void* h) override { captured = h; }
    void releaseMouse() override {
        captured = nullptr;
        ++releases;
    }
    void setCursorPos(PointL p) override {
        cursor = p;
        cursorMoves.push_back(p);
    }
    PointL cursorPos() override { return cursor; }
    void setForeground(void* h) override { foregrounded.push_back(h); }
    std::vector<CursorShape> cursors;
    std::vector<std::wstring> shownFiles;
    void showInFolder(const std::wstring& p) override { shownFiles.push_back(p); }
    void setCursor(CursorShape c) override { cursors.push_back(c); }
    void restore(void* h) override { restored.push_back(h); }
    void repaintTimer(void*, std::uintptr_t id, unsigned ms) override { timers.emplace_back(id, ms); }
    void postClose(void* h) override { closesPosted.push_back(h); }
    int trackMenu(void*, const std::vector<MenuItem>& items, unsigned) override {
        menus.push_back(items);
        return menuChoice;
    }

private:
    static bool inside(const RectI& r, PointL p) {
        return r.left <= p.x && p.x < r.right && r.top <= p.y && p.y < r.bottom;
    }
};

// A window fake whose destroy closes the Win, as WM_DESTROY does.
class ClosingWinOs : public FakeWinOs {
public:
    std::vector<void*> destroyed;
    void destroy(void* h) override {
        destroyed.push_back(h);
        if (Win* w = winOf(h)) w->close();
    }
};

// The shell with both fakes in for a test's lifetime.
struct PointerShell {
    ShellState shell;
    ClosingWinOs os;
    FakePointerOs pointer;
    PointerShell() {
        setWinOs(&os);
        setPointerOs(&pointer);
    }
    ~PointerShell() {
        setPointerOs(nullptr);
        ShellState::reset();
        setWinOs(nullptr);
    }
    // A trading window at a screen rectangle, dpi 96, its client area the
    // whole rectangle and its tree placed there.
    Win* trading(RectI r, bool main = false) {
        void* h = openWin(main, r, false, tradingWin, nullptr);
        Win* w = winOf(h);
        w->dpi = 96;
        w->clientRect = {0, 0, static_cast<float>(r.right - r.left), static_cast<float>(r.bottom - r.top)};
        pointer.put(h, r);
        return w;
    }
};
