#include "settings/settings_shell.h"

namespace {
SettingsShell* override_ = nullptr;
}

SettingsShell& settingsShell() { return override_ ? *override_ : systemSettingsShell(); }

void setSettingsShell(SettingsShell* shell) { override_ = shell; }
