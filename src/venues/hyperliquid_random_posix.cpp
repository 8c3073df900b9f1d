// The host's cryptographic random source for agent keys.
#include <sys/random.h>

#include <cerrno>

#include "venues/hyperliquid_sign.h"

bool osRandomBytes(std::uint8_t* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        // getrandom may deliver fewer bytes than asked, so each pass requests only the remainder;
        // a signal arriving first merely repeats the call.
        const ssize_t r = getrandom(out + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<std::size_t>(r);
    }
    return true;
}
