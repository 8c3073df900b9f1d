#include "ui/theme_slots.h"

namespace th {
#define VD_THEME_SLOT_DEF(key, rgb, link, hard, group, label) ThemeColor key;
VD_THEME_SLOTS(VD_THEME_SLOT_DEF)
#undef VD_THEME_SLOT_DEF

// Inside the namespace so that the table's links (&ink) name th's variables.
static void registerAll() {
#define VD_THEME_SLOT_REG(key, rgb, link, hard, group, label) \
    themeSlot(key, rgb, #key, group, label, link, hard != 0);
    VD_THEME_SLOTS(VD_THEME_SLOT_REG)
#undef VD_THEME_SLOT_REG
}
}  // namespace th

void registerThemeSlots() {
    // The registry must be complete before anything draws; a second call
    // (a test, or start-up making sure) must not register the table twice.
    static const bool done = (th::registerAll(), true);
    (void)done;
}

namespace {
// Zero-initialised ThemeColor variables are constant-initialised before any
// dynamic initialiser runs, so registering from here is safe whatever the
// order of the translation units.
[[maybe_unused]] const int registered = (registerThemeSlots(), 0);
}  // namespace
