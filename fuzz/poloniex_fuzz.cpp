// Poloniex stream frames and REST books (the first block, merged again as a
// refresh every seventh frame): the book stays sound whatever they hold.
#include "proto_fuzz_blocks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return protofuzz::run(25, "BTC_USDT", 1, data, size);
}
