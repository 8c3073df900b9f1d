// The shared set-up of the window procedure's tests: a fake of the system
// calls that records them, and a fresh shell with empty routes and one
// trading window at a time. A test file includes the fixture
// temp_data_dir.h before this header.
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/win_proc.h"
#include "app/hot_keys.h"
#include "app/layout_tree.h"
#include "app/main_loop.h"
#include "app/redraw.h"
#include "app/win_os_fake.h"
#include "core/globals.h"
#include "core/journal.h"
#include "ladder/panel.h"
#include "settings/settings_values.h"
#include "settings/state_files.h"

inline std::intptr_t packXY(int x, int y) {
    return static_cast<std::intptr_t>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16) |
                                      static_cast<std::uint16_t>(x));
}
inline std::uintptr_t wheelParam(int delta) {
    return static_cast<std::uintptr_t>(static_cast<std::uint16_t>(static_cast<std::int16_t>(delta))) << 16;
}

// The system as the procedure sees it: window rectangles, keys held, and
// every call that changes something, in order.
class FakeProcOs : public ProcOs {
public:
    std::map<void*, RectI> rects;
    std::set<std::uint32_t> down;
    std::set<void*> zoomed, hidden;
    std::vector<std::string> calls;
    std::vector<std::vector<WinRect>> batches;
    std::vector<std::uint32_t> posted;
    std::map<void*, std::intptr_t> user;
    void* root = nullptr;   // window under the cursor; null: the receiver
    PointI cursor;
    double perf = 0;
    int menuAnswer = 0;

    std::intptr_t defProc(void*, std::uint32_t msg, std::uintptr_t, std::intptr_t) override {
        calls.push_back("def " + std::to_string(msg));
        return 7;
    }
    std::intptr_t sendMessage(void* h, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) override {
        calls.push_back("send");
        return procMessage(*this, h, msg, wp, lp);
    }
    void postMessage(void*, std::uint32_t msg, std::uintptr_t, std::intptr_t) override { posted.push_back(msg); }
    double perfMs() override { return perf; }
    RectI windowRect(void* h) override { return rects[h]; }
    PointI clientSize(void* h) override {
        const RectI r = rects[h];
        return {r.right - r.left, r.bottom - r.top};
    }
    PointI screenToClient(void* h, PointI p) override { return {p.x - rects[h].left, p.y - rects[h].top}; }
    PointI cursorPos() override { return cursor; }
    void* rootAt(PointI) override { return root; }
    bool isVisible(void* h) override { return !hidden.count(h); }
    bool isIconic(void*) override { return false; }
    bool isZoomed(void* h) override { return zoomed.count(h) != 0; }
    bool keyDown(std::uint32_t k) override { return down.count(k) != 0; }
    void setTimer(void*, std::uintptr_t id, std::uint32_t ms) override {
        calls.push_back("timer " + std::to_string(id) + " " + std::to_string(ms));
    }
    void killTimer(void*, std::uintptr_t id) override { calls.push_back("kill " + std::to_string(id)); }
    void setCapture(void*) override { calls.push_back("capture"); }
    void releaseCapture() override { calls.push_back("release"); }
    void setFocus(void*) override {}
    void trackLeave(void*) override {}
    void updateWindow(void*) override { calls.push_back("update"); }
    void show(void*, Show) override { calls.push_back("show"); }
    void setCursor(Cursor) override {}
    bool moveBatch(const std::vector<WinRect>& to) override {
        batches.push_back(to);
        for (const WinRect& m : to) {
            RectI& r = rects[m.hwnd];
            const std::int32_t w = r.right - r.left, hgt = r.bottom - r.top;
            r = {m.rect.left, m.rect.top, m.rect.left + w, m.rect.top + hgt};
        }
        return true;
    }
    void placeWindow(void* h, const RectI& r) override { rects[h] = r; }
    std::wstring windowText(void*, int) override { return L"Окно 1"; }
    // The monitor of every window: its top-left corner and work area.
    PointI monitorOrigin{0, 0};
    RectI work{0, 0, 1920, 1040};
    bool workArea(void*, RectI& area, PointI& origin) override {
        area = work;
        origin = monitorOrigin;
        return true;
    }
    PointI virtualScreenSize() override { return {1920, 1080}; }
    void postQuit() override { calls.push_back("quit"); }
    int popupMenu(void*, const std::wstring&) override { return menuAnswer; }
    std::intptr_t userData(void* h) override { return user[h]; }
    void setUserData(void* h, std::intptr_t v) override { user[h] = v; }
    void beginPaint(void*) override { calls.push_back("begin paint"); }
    void endPaint(void*) override { calls.push_back("end paint"); }
    // The last WM_GETMINMAXINFO's answer: max track, min track, max position, max size.
    PointI minMax[4] = {};
    void minMaxInfo(std::intptr_t, PointI maxTrack, PointI minTrack, PointI maxPos, PointI maxSize) override {
        minMax[0] = maxTrack;
        minMax[1] = minTrack;
        minMax[2] = maxPos;
        minMax[3] = maxSize;
    }
    RectI suggestedRect(std::intptr_t) override { return {}; }
    void displayChanged() override {}
};

inline std::vector<JournalEntry> journal() {
    std::lock_guard lock(appJournal.mu);
    return {appJournal.entries.begin(), appJournal.entries.end()};
}

// A fresh shell with routes that record what they were asked.
struct Proc : ShellState {
    FakeProcOs sys;
    std::vector<std::string> routed;
    Proc() {
        procRoutes() = {};
        // Start-up's tests leave the algorithms' closing of panels installed:
        // these tests keep the closed panels to look at.
        panelCloseHook = nullptr;
        hoverWin = nullptr;
        hoverPanelId = 0;
        mouseDrag = {};
        colorPickMode = false;
        compressWheelUsed = false;
        tabRename = {};
        settings::values = settings::Values{};
        sizeMoveActive = false;
        std::lock_guard lock(appJournal.mu);
        appJournal.entries.clear();
    }
    ~Proc() {
        procRoutes() = {};
        settings::values = settings::Values{};
        sizeMoveActive = false;
        colorPickMode = false;
        tabRename = {};
    }
    // A trading window at r with one leaf of the panels, placed in its client area.
    Win& open(const RectI& r, std::vector<std::int32_t> ids = {}, bool main = false) {
        void* h = openWin(main, r, false, tradingWin, nullptr);
        wheelForget(h);
        Win& w = *winOf(h);
        w.dpi = 96;
        w.tree->ids = std::move(ids);
        w.tree->place({0, 0, static_cast<float>(r.right - r.left), static_cast<float>(r.bottom - r.top)});
        sys.rects[h] = r;
        return w;
    }
    std::intptr_t send(Win& w, std::uint32_t msg, std::uintptr_t wp = 0, std::intptr_t lp = 0) {
        return procMessage(sys, w.hwnd, msg, wp, lp);
    }
    std::intptr_t wheel(Win& w, int delta, int x, int y) {
        const RectI r = sys.rects[w.hwnd];
        return send(w, wm::mouseWheel, wheelParam(delta), packXY(r.left + x, r.top + y));
    }
};

inline Panel& ladder(double centre, std::int32_t compression) {
    Panel* p = panelCreate("");
    p->kind = ladderPanel;
    p->centre = centre;
    p->compression = compression;
    return *p;
}
