/*
 * Moves queued frames through one encoder on a thread of its own. encodeLoop settles on an encoder
 * before it touches the queue, then takes frames in push order until the state's flags end it.
 * vidEncodeRun wraps that loop so that its outcome, exceptions included, lands in the shared
 * state. push and stop change that state under the mutex and then wake the loop.
 */
#include "features/replay/vid_encode.h"

#include <cstdio>
#include <utility>


namespace {

std::string codeText(const char* form, long code) {
    char b[160];
    std::snprintf(b, sizeof b, form, static_cast<unsigned long>(code));
    return b;
}

void encodeLoop(VidEncodeState& st) {
    // A copy, so the defaults added below stay out of the shared list.
    VidEncoderMakers makers = vidEncoderMakers();
    if (makers.empty()) {
        makers.push_back({"Media Foundation", vidSystemEncoder});
        makers.push_back({"openh264", vidOpenh264});
    }
    std::unique_ptr<VidEncoder> enc;
    long code = 0;
    for (std::size_t i = 0; i < makers.size() && !enc; ++i) {
        std::unique_ptr<VidEncoder> e = makers[i].make();
        if (!e) continue;
        long c = 0;
        if (e->open(st.params, c)) {
            enc = std::move(e);
            st.encoderUsed = makers[i].name;
        } else if (code == 0) {
            // The first failure is the one reported: if both encoders fail, the second code is
            // dropped. With no code at all, -1 is shown.
            code = c;
        }
    }
    if (!enc) {
        st.encodeError = codeText("видео-кодек H.264 Windows не запустился (0x%08lX)", code ? code : -1);
        return;
    }
    const std::size_t frameBytes = static_cast<std::size_t>(st.params.width) * st.params.height * 4;
    std::int64_t n = 0;
    for (;;) {
        std::vector<std::uint8_t> frame;
        {
            std::unique_lock<std::mutex> lock(st.mutex);
            st.wake.wait(lock, [&] { return st.abort || st.finish || !st.queue.empty(); });
            // finish alone does not end the loop while frames wait, so three queued at stop(false)
            // are still encoded; abort leaves them.
            if (st.abort || st.queue.empty()) break;
            frame = std::move(st.queue.front());
            st.queue.pop_front();
        }
        st.wake.notify_all();
        long c = 0;
        // The size is checked first because the encoder gets a bare pointer.
        if (frame.size() != frameBytes || !enc->frame(frame.data(), n, c)) {
            st.encodeError = codeText("кадр не записан (0x%08lX)", frame.size() != frameBytes ? -1 : c);
            return;
        }
        st.framesWritten = ++n;
    }
    if (!st.abort && n > 0) st.success = enc->finish();
}

}  // namespace

void VidEncodeState::push(std::vector<std::uint8_t> frame) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(std::move(frame));
    }
    wake.notify_all();
}

void VidEncodeState::stop(bool abortToo) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, or the change could fall between the loop's test and its sleep and
        // the wake be lost.
        finish = true;
        if (abortToo) abort = true;
    }
    wake.notify_all();
}

VidEncoderMakers& vidEncoderMakers() {
    static VidEncoderMakers makers;
    return makers;
}

void vidEncodeRun(const std::shared_ptr<VidEncodeState>& st) {
    try {
        encodeLoop(*st);
    } catch (const std::exception& e) {
        // An exception leaving a thread's function would terminate the process.
        st->encodeError = std::string("кадр не записан: ") + e.what();
        st->success = false;
    } catch (...) {
        st->encodeError = "кадр не записан";
        st->success = false;
    }
    st->done = true;
}

std::thread vidEncodeThread(std::shared_ptr<VidEncodeState> st) {
    return std::thread([st = std::move(st)] { vidEncodeRun(st); });
}
