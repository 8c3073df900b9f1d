// The key checks and the connection cards' operations in the running
// program: the main tick's refusals and first-tick check, the copied symbol
// text and exchange key of the hot keys, the questions and panel changes the
// connection operations ask for. Start-up, UI thread.
#pragma once

// Installs the hooks named above.
void installKeyHooks();
// The first tick with a live account: a live connection whose exchange has
// no stored keys is marked demo once (settings flag demomig), later switched
// off with a connections-log line and a journal entry.
void connKeyCheck();
