// A recording WinOs for the shell's tests: windows are numbered handles with
// the rectangle they were made with, and every repaint request is listed.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/hot_keys.h"
#include "app/layout_file.h"
#include "app/windows.h"
#include "ladder/panel.h"

class FakeWinOs : public WinOs {
public:
    struct Made {
        std::wstring title;
        RectI rect;
        void* owner = nullptr;
        bool maximised = false;
        bool topmost = false;
    };
    RectI work{0, 0, 4000, 3000};
    bool failCreate = false;
    std::map<void*, Made> made;
    std::vector<void*> invalidated;
    std::vector<void*> fronted;
    std::set<void*> iconic;
    std::map<void*, HMONITOR__*> monitors;
    void* fg = nullptr;
    std::vector<void*> destroyed;

    RectI workAreaNear(const RectI&) override { return work; }
    void* createWindow(const std::wstring& title, const RectI& r, void* owner) override {
        if (failCreate) return nullptr;
        void* h = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x1000 + 16 * made.size()));
        made[h] = {title, r, owner};
        return h;
    }
    void extendFrame(void*) override {}
    void darkCaption(void*) override {}
    float dpiOf(void*) override { return 120; }
    void show(void* h, bool maximised) override { made[h].maximised = maximised; }
    void setTopmost(void* h, bool on) override { made[h].topmost = on; }
    void bringToFront(void* h) override { fronted.push_back(h); }
    void invalidate(void* h) override { invalidated.push_back(h); }
    void destroy(void* h) override { destroyed.push_back(h); }
    bool isIconic(void* h) override { return iconic.count(h) != 0; }
    HMONITOR__* monitorOf(void* h) override { return monitors[h]; }
    void* foreground() override { return fg; }
    bool placement(void* h, RectI& normal, bool& maximised) override {
        auto it = made.find(h);
        if (it == made.end()) return false;
        normal = it->second.rect;
        maximised = it->second.maximised;
        return true;
    }
};

// Puts the fake in for a test's lifetime and leaves no window or panel behind.
struct ShellState {
    FakeWinOs os;
    ShellState() {
        setWinOs(&os);
        reset();
    }
    ~ShellState() {
        reset();
        setWinOs(nullptr);
    }
    static void reset() {
        while (!winList.empty()) winList.back()->close();
        panelRegistry.clear();
        panelIdCounter = 1;
        linkCounter = 1;
        layoutDirty = false;
        heldMode = {};
        latchedModes.clear();
    }
};
