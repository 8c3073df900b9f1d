#include "features/algos/algo_restore.h"

void restoreReply(RestoreBox* box, int result, void* pointer) {
    // The UI thread polls `done`: it must be the last store.
    box->result.exchange(result);
    box->pointer.exchange(reinterpret_cast<uint64_t>(pointer));
    box->done.exchange(1);
}
