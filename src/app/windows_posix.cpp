// Host stand-in of the window calls: no windows exist, so handles are
// counted-up fake values, every monitor has one 1920 x 1080 work area and
// the other calls do nothing. Tests that look at the calls put in their own.
#include <cstdint>

#include "app/windows.h"

namespace {
class HostWinOs : public WinOs {
public:
    RectI workAreaNear(const RectI&) override { return {0, 0, 1920, 1080}; }
    void* createWindow(const std::wstring&, const RectI&, void*) override {
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(++made_) << 4);
    }
    void extendFrame(void*) override {}
    void darkCaption(void*) override {}
    float dpiOf(void*) override { return 96; }
    void show(void*, bool) override {}
    void setTopmost(void*, bool) override {}
    void bringToFront(void*) override {}
    void invalidate(void*) override {}
    void destroy(void*) override {}
    bool isIconic(void*) override { return false; }
    HMONITOR__* monitorOf(void*) override { return nullptr; }
    void* foreground() override { return nullptr; }
    bool placement(void*, RectI&, bool&) override { return false; }

private:
    std::uintptr_t made_ = 0;
};
}  // namespace

WinOs& platformWinOs() {
    static HostWinOs os;
    return os;
}

bool registerWinClass() { return true; }

// The host has no message loop to end and no windows to hide.
void closeMainWindow(void*) {}
void endSessionSave() {}
