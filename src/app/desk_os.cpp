#include "app/desk_os.h"

namespace {
DeskOs* current = nullptr;
}  // namespace

DeskOs& deskOs() { return current ? *current : platformDeskOs(); }
void setDeskOs(DeskOs* os) { current = os; }
