// The host build's desktop: one 1920 x 1080 monitor, the cursor at its centre.
#include "app/app_tick.h"
#include "app/desk_os.h"

namespace {
class HostDesk : public DeskOs {
public:
    PointI cursor() override { return {960, 540}; }
    RectI monitorAt(PointI) override { return {0, 0, 1920, 1080}; }
    RectI workAreaAt(PointI) override { return {0, 0, 1920, 1040}; }
    bool isZoomed(void*) override { return false; }
    RectI windowRect(void*) override { return {}; }
    void moveTo(void*, std::int32_t, std::int32_t) override {}
    void showNormal(void*) override {}
};
}  // namespace

DeskOs& platformDeskOs() {
    static HostDesk desk;
    return desk;
}

ProcUsage processUsage() { return {}; }
