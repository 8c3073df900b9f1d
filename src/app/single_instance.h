// One running program per user and data folder: two would write the same
// state files over each other. The first start holds a named mutex for its
// whole life; a second start raises the first one's main window and ends.
// Start-up only (UI thread). single_instance_win.cpp holds the system calls.
#pragma once
#include <string>
#include <string_view>

class InstanceOs {
public:
    virtual ~InstanceOs() = default;
    virtual std::wstring userName() = 0;
    // Creates the named mutex and keeps it for the process; false only when
    // it exists already (another program holds it).
    virtual bool claim(const std::wstring& name) = 0;
    // The main window of the program that holds the mutex; null when it has
    // none (yet: it may still be asking the risk question).
    virtual void* findRunningMain() = 0;
    // Restores the window when it is minimised and brings it to the front.
    virtual void raise(void* hwnd) = 0;
    // A pause between claims of a start that waits for the mutex.
    virtual void sleepMs(int ms);
};

// "Global\VantrelDovarin-" + the user name + "-" + 16 hexadecimal digits of
// the data folder's path (case folded). The global namespace: one user's
// second session would share the folder too. Characters a mutex name cannot
// hold (backslash) become "_".
std::wstring instanceMutexName(std::wstring_view user, std::wstring_view dataFolder);
// True when this is the only program of the user on that data folder. False
// when another holds it: its main window was raised (when it has one), and
// start-up ends here. A start after an installation ("--updated") comes
// while the program that started it is still closing: it claims again for up
// to waitMs before it gives up.
bool takeSingleInstance(InstanceOs& os, std::wstring_view dataFolder, int waitMs = 0);
constexpr int updatedStartWaitMs = 60000;

// The system's calls (Windows build).
InstanceOs& platformInstanceOs();
