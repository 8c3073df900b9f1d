// MEXC futures JSON frames and spot Protocol Buffers frames, with their REST books.
#include "proto_fuzz_blocks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    protofuzz::run(12, "BTC_USDT", 0.0001, data, size);
    protofuzz::run(13, "BTCUSDT", 1, data, size);
    return 0;
}
