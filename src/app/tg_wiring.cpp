/*
 * Connects the Telegram bot to the rest of the app. fillTelegramSlots only stores the function
 * that starts the bot's threads, so nothing runs until start-up calls it. installTelegram fills
 * the tick step and the bot's hook table with plain functions.
 */
#include "app/tg_wiring.h"

#include <thread>

#include "app/app_tick.h"
#include "app/redraw.h"
#include "app/startup.h"
#include "app/tg_shot.h"
#include "app/vid_job.h"
#include "features/fin/fin_snap.h"
#include "features/telegram/tg_api.h"
#include "features/telegram/tg_commands.h"
#include "features/telegram/tg_confirm.h"
#include "features/telegram/tg_hooks.h"
#include "features/telegram/tg_poll.h"
#include "features/telegram/tg_reports.h"
#include "features/telegram/tg_updates.h"

void fillTelegramSlots(StartupSys& sys) {
    // After tgLoad. The two run on plain functions over the bot's
    // process-long queues and never end; each catches its own failures.
    sys.telegramThreads = [] {
        // Detached, so no handle is left to join or stop them by.
        std::thread(tgPoll).detach();
        std::thread(tgSendLoop).detach();
    };
}

void installTelegram() {
    tickHooks().tgUpdates = tgUpdates;
    tgHooks.invalidateAll = invalidateAll;
    tgHooks.ladderShot = tgLadderShot;
    tgHooks.retroVideo = vidForChat;
    tgHooks.tgCommand = tgCommand;
    tgHooks.tgCallback = tgCallback;
    tgHooks.tgReadAccounts = tgReadAccounts;
    tgHooks.tgAccountsText = [] { return tgAccountsText(false); };
    tgHooks.tgDailyReport = tgDailyReport;
    tgHooks.pnlReads = [] {
        // Both values are loaded afresh on each call, running first; the change count keeps only
        // its low 32 bits.
        const FinSnap& snap = finSnap();
        return TgPnlReads{snap.running.load(), static_cast<uint32_t>(snap.changes.load())};
    };
}
