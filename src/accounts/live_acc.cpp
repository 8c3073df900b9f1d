#include "accounts/live_acc.h"

LiveAcc liveAcc;

bool LiveAcc::isLive() const { return true; }
