// The host build has no desktop: every box is cancelled and the program is
// not started again.
#include "settings/settings_shell.h"

namespace {
class HostShell final : public SettingsShell {
public:
    std::wstring pickOpenPath(void*, const std::vector<FileFilter>&) override { return {}; }
    std::wstring pickSavePath(void*, const std::vector<FileFilter>&, const std::wstring&,
                              const std::wstring&) override {
        return {};
    }
    bool askYesNo(void*, const std::wstring&) override { return false; }
    void restartProgram() override {}
};
}  // namespace

SettingsShell& systemSettingsShell() {
    static HostShell shell;
    return shell;
}
