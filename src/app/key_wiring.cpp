#include "app/key_wiring.h"

#include "accounts/conns.h"
#include "accounts/fast_model.h"
#include "accounts/key_checks.h"
#include "app/app_tick.h"
#include "app/dialogs.h"
#include "app/hot_key_actions.h"
#include "app/layout_file.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "ladder/panel.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "venues/exchange_keys.h"

namespace {

constexpr const wchar_t* caption = L"Vantrel Dovarin";
constexpr const char* needKeys = "Выберите «Демо» или сохраните ключи (🔑 → Сохранить)";

bool ask(const std::wstring& text, AskIcon icon) {
    // Owned by the foreground window (null owner).
    if (icon == AskIcon::Warning) return askWarnYesNo(nullptr, text, caption);
    return askYesNo(nullptr, text, caption);
}

void clearPanels(Exch market) {
    for (auto& [id, p] : panelRegistry) {
        const std::string_view key = p->key;
        Exch m = -1;
        if (!key.empty() && parseMarket(key.substr(0, key.find(':')), m) && m == market) panelSetSymbol(*p, "");
    }
}

}  // namespace

void connKeyCheck() {
    const bool migrated = settings::values.demomig;
    bool changed = false;
    for (Conn& c : conns) {
        if (keysReady(c.exch, c.demo)) continue;
        if (!migrated) {
            c.demo = true;
            connLog(L"[" + c.name + L"] ключей нет — отмечено «Демо» (как работало до 0.35)");
            changed = true;
        } else if (c.enabled) {
            c.enabled = false;
            connLog(L"[" + c.name + L"] ошибка: " + toWide(needKeys));
            appJournal.add(toUtf8(c.name) + ": " + needKeys, true, false, {});
            changed = true;
        }
    }
    if (!migrated) {
        settings::values.demomig = true;
        settingsSave();
    }
    if (changed) connsSave();
}

void installKeyHooks() {
    TickHooks& t = tickHooks();
    t.keysRejected = keysRejected;
    t.keyCheck = connKeyCheck;
    hotKeyHooks.symbolCopyText = symbolCopyText;
    hotKeyHooks.exchangeKey = [](int market) {
        const KeySpec* row = keySpecFor(market);
        return row ? row->prefix : std::string();
    };
    connHooks.ask = ask;
    connHooks.clearPanels = clearPanels;
    connHooks.layoutChanged = [] { layoutDirty = true; };
    fastOffFlag = [](int market) -> std::atomic<bool>* {
        return market >= 0 && market < marketCount ? &fastModel().disabled[market] : nullptr;
    };
}
