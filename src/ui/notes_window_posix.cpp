// Host stand-in: the folder is made, there is no shell to open it with.
#include <filesystem>
#include <system_error>

#include "core/day_log.h"
#include "ui/notes_window.h"

void openLogsFolder() {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(logsDir()), ec);
}
