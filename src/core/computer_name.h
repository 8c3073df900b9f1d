// The computer's name as the support texts and the vendor's server see it.
// Any thread.
#pragma once
#include <string>

// NetBIOS name of the computer (UTF-8); empty on failure.
std::string computerName();
