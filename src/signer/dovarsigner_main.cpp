// The signer program: answers the terminal's requests on its standard input
// and output (signer/signer_loop.h). It writes nothing else anywhere: no
// file, and nothing on standard error.
#include <iostream>

#include "signer/signer_loop.h"

int main() {
    std::ios::sync_with_stdio(false);
    signerConsoleSetup();
    SignerSession session(systemSignerDeps());
    return signerServe(std::cin, std::cout, session);
}
