// The window procedure's routes to the parts of the shell that exist: tool
// windows' input, painting, the title bar, the panel menu and layout tools,
// and the openers. UI thread; start-up installs them with the window class.
#pragma once

// Sets every route that has its operation in the program; routes already set
// (tests, later parts) are kept.
void installShellRoutes();
// The shell's routes and the main window's close sequence; start-up calls it
// with the window class.
void installPlainRoutes();
