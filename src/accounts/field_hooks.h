// Installs what the settings text fields ask of the accounts layer: storing
// a typed secret in the key store (sealed on its way to keys.dat), renaming
// a connection, and the key panel's entry names and unsaved texts. Start-up,
// UI thread.
#pragma once

void installFieldHooks();
