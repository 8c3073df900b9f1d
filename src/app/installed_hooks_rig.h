// For tests that run start-up's installers (installShellHooks, installLiveHooks,
// installLadPanels): empties every hook and route those set, as the other
// tests expect them. UI thread only.
#pragma once
#include "app/app_tick.h"
#include "app/hot_key_actions.h"
#include "app/openers.h"
#include "app/paint.h"
#include "app/panel_drag.h"
#include "app/panel_draw.h"
#include "app/panel_menu.h"
#include "app/settings_conns.h"
#include "app/title_bar.h"
#include "app/tool_input.h"
#include "ladder/panel.h"
#include "settings/lad_cfg.h"
#include "settings/lad_dlg.h"
#include "settings/state_files.h"
#include "ui/input_box.h"

inline void clearInstalledHooks() {
    hotKeyHooks = {};
    paintHooks = {};
    toolHooks = {};
    openerHooks() = {};
    panelMenuHooks = {};
    openSearchForPanel = nullptr;
    panelCoinTables = {};
    titleHooks() = {};
    tickHooks() = TickHooks{};
    panelDrawHooks() = PanelDrawHooks{};
    stopCfgHook = nullptr;
    stopPctHook = nullptr;
    setLadPanels(nullptr);
    inputBoxCommit = nullptr;
    hotKeysPageClick = nullptr;
    themeListClick = nullptr;
}
