#include "core/mono_clock.h"

#include <chrono>

int64_t uptimeMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
