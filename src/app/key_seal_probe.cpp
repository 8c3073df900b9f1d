// Seals key-store entries into keys.dat of the data folder that VD_DATA_DIR
// names, as the settings window saves typed keys, for the journeys that
// trade on a live connection of the scripted exchange.
// Usage: key_seal_probe NAME=VALUE...; exit code 0 once every entry is saved,
// "FAIL <why>" and 1 otherwise.
#include <windows.h>

#include <cstdio>
#include <string>

#include "accounts/key_file.h"
#include "core/format.h"

int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        const std::size_t eq = arg.find(L'=');
        if (eq == std::wstring::npos || eq == 0) {
            std::printf("FAIL not NAME=VALUE: %s\n", toUtf8(arg).c_str());
            return 1;
        }
        if (!keyFile().set(toUtf8(arg.substr(0, eq)), toUtf8(arg.substr(eq + 1)))) {
            std::printf("FAIL not saved: %s\n", toUtf8(arg.substr(0, eq)).c_str());
            return 1;
        }
    }
    std::printf("SEALED\n");
    return 0;
}
