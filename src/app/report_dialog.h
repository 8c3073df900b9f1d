// The support report's dialog (class "VtlReport"): a description, the
// exchange and coin, the log and its period, the route to the server; its
// "Отправить" starts the report (homeserver/support.h). Modeless, one at a
// time, owned by the last main window. UI thread only.
#pragma once
#include <atomic>

// Opens the dialog, or shows and raises the one that is open.
void reportDialog();
// The open dialog, null while none is: the main loop hands it its messages
// first (Tab, Enter and Esc).
extern std::atomic<void*> reportDlg;
