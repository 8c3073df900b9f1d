// Installs what the settings text fields ask of the accounts layer: storing
// a typed secret in the key store (sealed on its way to keys.dat) and
// renaming a connection. Start-up, UI thread.
#pragma once

void installFieldHooks();
