/*
 * Makes the code for linking a user and opens the bot pages in the shell. The name of the user's
 * own bot must pass ownBotUrl first; an empty result means a journal notice and no link.
 */
#include "features/telegram/tg_link.h"

#include <cstdio>
#include <mutex>

#include "core/data_folder.h"
#include "core/globals.h"
#include "core/journal.h"
#include "features/telegram/tg_hooks.h"
#include "settings/tg_bot_state.h"

std::string linkCodeText(std::uint32_t random) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06u", static_cast<unsigned>(random % 1000000u));
    return buf;
}

std::string tgNewLinkCode() {
    tgLinkCode = linkCodeText(tgRandom());
    // Stamped with the same clock that tests can replace, so the code's age can be set exactly.
    tgLinkCodeMs = tgNowMs();
    return tgLinkCode;
}

std::string ownBotUrl(std::string_view botName) {
    if (botName.empty() || botName.size() > maxBotNameChars) return {};
    for (char c : botName) {
        // Plain ASCII ranges do not depend on the locale, and they refuse every byte of a
        // non-Latin letter.
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return {};
    }
    return "https://t.me/" + std::string(botName);
}

void tgOpenBotFather() { openLink(botFatherUrl); }

void tgOpenOwnBot() {
    const std::string name = tgBotNameCopy();
    const std::string url = ownBotUrl(name);
    if (url.empty()) {
        // The name came from Telegram's reply; it never goes to the shell
        // unchecked, where a crafted one could name another program or page.
        appJournal.add(botNameRefused, true, false, {});
        return;
    }
    openLink(url);
}
