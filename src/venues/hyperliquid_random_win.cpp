// The system's cryptographic random source for agent keys (BCryptGenRandom).
#include <windows.h>
#include <bcrypt.h>

#include "venues/hyperliquid_sign.h"

bool osRandomBytes(std::uint8_t* out, std::size_t n) {
    if (n > 0xffffffffu) return false;
    return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}
