// Host build: no Windows Runtime, so the verifier cannot be used and the
// password prompt follows.
#include "accounts/hello.h"

int helloVerify(void*, std::wstring_view) { return -1; }
