#include "core/thread_guard.h"

#include <pthread.h>

#include <cerrno>
#include <system_error>

namespace {

struct Start {
    void (*run)(void*);
    void* arg;
};

void* startRoutine(void* p) {
    const Start s = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    // The callers guard their bodies; this keeps an unguarded one from
    // ending the process.
    runGuarded("поток", [&] { s.run(s.arg); });
    return nullptr;
}

}  // namespace

void startDetachedRaw(void (*run)(void*), void* arg, void (*drop)(void*)) {
    Start* s = new (std::nothrow) Start{run, arg};
    int rc = s ? 0 : ENOMEM;
    pthread_attr_t attr;
    if (rc == 0) rc = pthread_attr_init(&attr);
    if (rc == 0) {
        rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t t;
        if (rc == 0) rc = pthread_create(&t, &attr, startRoutine, s);
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        delete s;
        drop(arg);
        throw std::system_error(rc, std::generic_category(), "поток не запущен");
    }
}
