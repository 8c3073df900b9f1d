// The shared set-up of the hot-key tests: a data folder of their own, the
// fake window calls, default bindings, recording accounts in place of the
// program's, fake key states and clock, and ladders with a book. A test file
// includes the fixtures temp_data_dir.h and recording_acc.h before this header.
#pragma once
#include <memory>
#include <set>
#include <string>

#include "app/hot_key_actions.h"
#include "app/hot_keys.h"
#include "app/win_os_fake.h"
#include "core/journal.h"
#include "core/globals.h"
#include "core/market.h"
#include "core/mono_clock.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "marketdata/feed_starter.h"
#include "ui/edit_state.h"

inline std::set<unsigned> fakeKeysDown;

struct HotKeyRig {
    TempDataDir dir;
    ShellState shell;
    RecordingAcc live, demo, retro;
    std::int64_t clockMs = 0;

    HotKeyRig() {
        reset();
        setAccounts({&live, &demo, &retro});
        hotKeyStates.now = [](unsigned vk) { return fakeKeysDown.count(vk) != 0; };
        hotKeyStates.inView = [](unsigned vk) { return fakeKeysDown.count(vk) != 0; };
        hotKeyClock = [this] { return clockMs; };
        hotKeysLoad();
    }
    ~HotKeyRig() {
        reset();
        setAccounts({});
        hotKeyStates = KeyStates{};
        hotKeyClock = uptimeMs;
        hotKeysLoad();
    }
    static void reset() {
        fakeKeysDown.clear();
        hotKeyCapture = -1;
        hotKeyPending = 0;
        compressWheelUsed = false;
        hotKeyUnboundLogMs = noUnboundLog;
        heldMode = {};
        latchedModes.clear();
        editState = EditState{};
        hotKeyHooks = HotKeyHooks{};
        hotKeyHoverPanel = nullptr;
        setLiveAccountExists(false);
        HotKeyState& st = hotKeyState();
        st.keptSymbol.clear();
        st.levels.clear();
        st.alertLevels.clear();
        st.rulerPanel = 0;
        st.rulerPrice = NAN;
        {
            std::lock_guard lock(pendingSyncPriceMu);
            pendingSyncPrice.clear();
        }
        st.lastResyncMs.clear();
        panelRegistry.clear();
        marketSlots.clear();
        std::lock_guard lock(appJournal.mu);
        appJournal.entries.clear();
    }
    // A ladder showing a symbol whose book holds one bid and one ask.
    Panel& ladder(const std::string& symbol, double bid, double ask, double tick = 0.01, Exch market = 0,
                  std::int32_t replay = 0) {
        SymbolInfo s;
        s.market = market;
        s.symbol = symbol;
        s.base = symbol.substr(0, 3);
        s.quote = "USDT";
        s.tick = tick;
        s.step = 0.001;
        s.replay = replay;
        std::string key = s.key();
        if (replay) key += "#R" + std::to_string(replay);
        Panel* p = panelCreate(key);
        std::lock_guard lock(p->market->mu);
        p->market->info = s;
        if (!std::isnan(bid)) p->market->bids[bid] = 1;
        if (!std::isnan(ask)) p->market->asks[ask] = 1;
        return *p;
    }
};
