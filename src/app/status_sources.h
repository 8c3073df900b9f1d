// What the trading windows' status line reads of the shell: the ladder a leaf
// shows (its click mode, disconnect mark, stale book and fades) and the window
// under the mouse. UI thread only.
#pragma once
#include "ui/status_line.h"

const StatusSources& shellStatusSources();
