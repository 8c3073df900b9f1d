// Host stand-in of the pointer calls: no window is ever under a point, the
// z-order is empty, menus choose nothing and the other calls do nothing.
#include "app/pointer_os.h"

namespace {
class HostPointerOs : public PointerOs {
public:
    void* rootWindowAt(PointL) override { return nullptr; }
    PointL screenToClient(void*, PointL p) override { return p; }
    std::vector<void*> windowsTopDown() override { return {}; }
    bool isVisible(void*) override { return false; }
    RectI windowRect(void*) override { return {}; }
    PointL clientToScreen(void*, PointL p) override { return p; }
    void captureMouse(void*) override {}
    void releaseMouse() override {}
    void setCursorPos(PointL) override {}
    void restore(void*) override {}
    PointL cursorPos() override { return {}; }
    void setForeground(void*) override {}
    void setCursor(CursorShape) override {}
    void showInFolder(const std::wstring&) override {}
    void repaintTimer(void*, std::uintptr_t, unsigned) override {}
    void postClose(void*) override {}
    int trackMenu(void*, const std::vector<MenuItem>&, unsigned) override { return 0; }
};
}  // namespace

PointerOs& platformPointerOs() {
    static HostPointerOs os;
    return os;
}
