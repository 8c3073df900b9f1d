// Start-up's part for the Telegram bot: its two threads (the long-poll reader
// and the sender, detached, never stopped), its tick step, and what it calls
// of the shell. UI thread.
#pragma once

struct StartupSys;

void fillTelegramSlots(StartupSys& sys);
void installTelegram();
