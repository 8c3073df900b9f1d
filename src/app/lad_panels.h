// What the ladder-settings dialog and the ladders' input box reach in the
// panels and the live account: the dialog's panel host and the commit of the
// six-field stop and volumes box. Start-up installs both; UI thread only.
#pragma once

// The dialog's host over the panel registry, the socket-fed account state
// and the live account (its stop range when it exists), and the input box's
// commit of the six-field form.
void installLadPanels();
