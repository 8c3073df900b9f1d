// The host build opens no dialog.
#include "app/retro_server_dlg.h"

void retroServerDialog() {}

bool retroServerAsk(const std::wstring&, const std::wstring&) { return false; }
