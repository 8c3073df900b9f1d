#include "accounts/acc.h"

bool DemoAcc::isLive() const { return false; }
bool RetroAcc::isLive() const { return false; }
bool LiveAcc::isLive() const { return true; }
