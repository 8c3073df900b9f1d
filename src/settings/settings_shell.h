// What the settings code asks of the desktop: the open and save file boxes,
// a yes/no question, and starting the program anew. settings_shell_win.cpp
// holds the Windows calls; settings_shell_posix.cpp the host build's
// stand-ins. Tests put a shell of their own in place. Interface thread only.
#pragma once
#include <string>
#include <vector>

struct FileFilter {
    std::wstring label;     // "Тема Vantrel Dovarin (*.theme)"
    std::wstring pattern;   // "*.theme"
};

// Caption of the settings code's yes/no questions (the display reset, the
// ladder-settings resets, the settings import).
inline constexpr const wchar_t* questionCaption = L"Vantrel Dovarin";

class SettingsShell {
public:
    virtual ~SettingsShell() = default;
    // The chosen path of an existing file; empty when cancelled.
    virtual std::wstring pickOpenPath(void* owner, const std::vector<FileFilter>& filters) = 0;
    // The chosen path to write (overwriting is confirmed); empty when cancelled.
    virtual std::wstring pickSavePath(void* owner, const std::vector<FileFilter>& filters,
                                      const std::wstring& defaultExt, const std::wstring& fileName) = 0;
    // True only for Yes. The box has the question icon and the caption
    // questionCaption; a null owner stands for the foreground window.
    virtual bool askYesNo(void* owner, const std::wstring& question) = 0;
    // The same question box with a caption of its own (the ladder-settings
    // reset asks under "Стакан"). A shell without one asks as askYesNo.
    virtual bool askYesNoAs(void* owner, const std::wstring& question, const std::wstring& caption) {
        (void)caption;
        return askYesNo(owner, question);
    }
    // Starts the program's own executable again about two seconds from now
    // and asks this one to end normally.
    virtual void restartProgram() = 0;
};

// The system's shell, or the one set below.
SettingsShell& settingsShell();
// nullptr: back to the system's.
void setSettingsShell(SettingsShell* shell);

// The system's shell of this build.
SettingsShell& systemSettingsShell();
