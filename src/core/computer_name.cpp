#include "core/computer_name.h"

#include "core/format.h"
#include "core/sys_os.h"

std::string computerName() { return toUtf8(sysos::computerName()); }
