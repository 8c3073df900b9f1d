// What start-up installs into the layers below the shell so that they reach
// the windows, panels and connections: the settings and display actions'
// window hooks, the settings text fields' key-store hooks, the ladders that
// the Kraken lines, spread marks and mark list are made from, the watch
// list's poll and editor hooks, the combo warm-up's panel access, and the
// tick's market-data steps. UI thread, at start-up.
#pragma once

// Settings and display actions: full redraw, invalidate, layout changed, the
// render devices rebuilt; the ladders' row height; a theme slot's colour editor.
void installUiHooks();
// The settings text fields: secrets into the key store, connection renames.
void installAccountFieldHooks();
// The ladder source of the marks, the watch-list poll and editor hooks, the
// combo warm-up's panels and the EUR/USD rate thread.
void installMarketHooks();
// The tick's market-data steps: watch-list poll, Kraken lines and spread
// marks, combo warm-up, the mark list.
void installMarketTickHooks();
