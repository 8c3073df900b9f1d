#include "app/pointer_os.h"

namespace {
PointerOs* currentPointerOs = nullptr;
}  // namespace

PointerOs& pointerOs() { return currentPointerOs ? *currentPointerOs : platformPointerOs(); }
void setPointerOs(PointerOs* os) { currentPointerOs = os; }
