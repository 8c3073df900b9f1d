#include "signer/signer_loop.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

// Text mode would write CR LF for each line feed and end the input at a
// byte 0x1A.
void signerConsoleSetup() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}
