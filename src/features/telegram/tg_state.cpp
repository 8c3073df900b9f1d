#include "features/telegram/tg_state.h"

#include <algorithm>
#include <mutex>

#include "accounts/key_file.h"
#include "core/globals.h"
#include "features/telegram/tg_beat.h"
#include "settings/settings_shell.h"
#include "settings/tg_bot_state.h"

std::string tgToken() { return keyFile().get(tgTokenEntry); }

// Asked on every tick: looks the entry up in place, without a copy of the
// token, under one lock once the key file is read.
bool tgHasToken() {
    KeyFile& f = keyFile();
    auto found = [&f] {
        const auto it = f.entries.find(tgTokenEntry);
        return it != f.entries.end() && !it->second.empty();
    };
    {
        std::lock_guard<std::mutex> lk(f.mu);
        if (f.loaded) return found();
    }
    f.load();
    std::lock_guard<std::mutex> lk(f.mu);
    return found();
}

void tgWipe(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

void tgToggleOn() {
    tgBot.on = !tgBot.on;
    tgSave();
}

void tgSetRoute(int32_t route) {
    tgState.route = route;
    tgSave();
}

void tgToggleNotify(int which) {
    if (which < 0 || which > 3) return;
    tgState.notify[which] = tgState.notify[which] ? 0 : 1;
    tgSave();
}

void tgToggleReport() {
    tgState.reportOn = tgState.reportOn ? 0 : 1;
    tgSave();
}

void tgToggleWatch() {
    tgState.hbOn = tgState.hbOn ? 0 : 1;
    tgSave();
}

void tgSetWatchMinutes(int minutes) {
    tgState.hbMinutes = std::clamp(minutes, 2, 120);
    tgSave();
}

void tgUnlink() {
    if (!settingsShell().askYesNo(nullptr, tgUnlinkQuestion)) return;
    if (tgState.hbOn) tgBeat(true);   // with the chat it watches until now
    tgState.chat = 0;
    tgState.user.clear();
    tgSave();
}

void tgDeleteToken() {
    if (!settingsShell().askYesNo(nullptr, tgDeleteTokenQuestion)) return;
    if (tgState.hbOn) tgBeat(true);   // with the token before it goes
    keyFile().set(tgTokenEntry, "");
    tgGeneration.fetch_add(1);
}
