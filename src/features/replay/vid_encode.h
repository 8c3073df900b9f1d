// The encoder side of a replay video: the frame queue the UI thread fills and
// the encoder thread empties into an H.264 encoder. The UI's job and the
// encoder thread share this state (a detached thread keeps it alive); the
// queue, finish and abort are guarded by the mutex.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "features/replay/vid_encoder.h"

struct VidEncodeState {
    VidEncodeParams params;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::vector<std::uint8_t>> queue;   // frames of width x height x 4 bytes
    bool finish = false;                           // no more frames come
    std::atomic<bool> abort{false};                // stop at once, no file finished
    std::atomic<bool> done{false}, success{false};
    std::atomic<long long> framesWritten{0};
    std::string encodeError;                       // set before done; read after it
    std::string encoderUsed;                       // "Media Foundation" or "openh264"

    std::size_t queued() {
        std::lock_guard<std::mutex> lock(mutex);
        return queue.size();
    }
    void push(std::vector<std::uint8_t> frame);
    // finish (and abort when asked) under the mutex, then a wake.
    void stop(bool abortToo);
};

// Which encoders to try, in order; empty: the system's, then openh264.
struct VidEncoderMaker {
    const char* name;
    std::function<std::unique_ptr<VidEncoder>()> make;
};
using VidEncoderMakers = std::vector<VidEncoderMaker>;
VidEncoderMakers& vidEncoderMakers();

// The body of the encoder thread: the first encoder that opens writes every
// frame until finish (or abort), then finishes the file. Never throws; sets
// done last.
void vidEncodeRun(const std::shared_ptr<VidEncodeState>& st);
// Starts the thread over the shared state.
std::thread vidEncodeThread(std::shared_ptr<VidEncodeState> st);
