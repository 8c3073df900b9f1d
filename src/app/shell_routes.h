// The window procedure's routes to the parts of the shell that exist: tool
// windows' input, painting, the title bar, the hot keys, the input box and
// text fields, the panel menu and layout tools, panel dragging and docking,
// colour picks, the openers and the windows' close and destroy bookkeeping.
// UI thread; start-up installs them with the window class. The routes left
// empty on purpose are listed in unfilled_slots.cpp.
#pragma once

// Sets every route that has its operation in the program; routes already set
// (tests, later parts) are kept.
void installShellRoutes();
// The shell's routes and the main window's close sequence; start-up calls it
// with the window class.
void installPlainRoutes();
