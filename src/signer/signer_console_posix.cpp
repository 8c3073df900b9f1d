#include "signer/signer_loop.h"

// The host's streams carry bytes unchanged already.
void signerConsoleSetup() {}
