// Gate frames and REST books, futures and spot (three merged sources).
#include "proto_fuzz_blocks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    protofuzz::run(10, "BTC_USDT", 0.0001, data, size);
    protofuzz::run(11, "BTC_USDT", 1, data, size);
    return 0;
}
