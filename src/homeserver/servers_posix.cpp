// Host build: the machine's id from /etc/machine-id.
#include <fstream>

#include "homeserver/servers.h"

std::string readMachineGuid() {
    std::ifstream in("/etc/machine-id");
    std::string id;
    if (!(in >> id) || id.size() > 256) return {};
    return id;
}
