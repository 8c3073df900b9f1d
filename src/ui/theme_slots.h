// The program's 283 theme colours, registered in a fixed order (slot index =
// position) with their keys, groups, labels, defaults and links. Variables are
// in namespace th and named by their theme-file key (th::bg, th::lb_on_text).
#pragma once
#include "ui/theme_color.h"

#define VD_THEME_SLOT_DECL(key, rgb, link, hard, group, label) extern ThemeColor key;
namespace th {
#include "ui/theme_slot_table.inc"
VD_THEME_SLOTS(VD_THEME_SLOT_DECL)
}  // namespace th
#undef VD_THEME_SLOT_DECL

constexpr int themeSlotCount = 283;
// Registers the table once (idempotent); the static initialiser of
// theme_slots.cpp calls it, and so may anything that needs the registry full.
void registerThemeSlots();
