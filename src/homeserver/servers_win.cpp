// The machine GUID from the 64-bit view of the registry.
#include <windows.h>

#include "core/format.h"
#include "homeserver/servers.h"

std::string readMachineGuid() {
    wchar_t value[128] = {};   // at most 256 bytes
    DWORD bytes = sizeof value;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                     RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value, &bytes) != ERROR_SUCCESS)
        return {};
    return toUtf8(value);
}
