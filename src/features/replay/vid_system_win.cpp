// Windows' own H.264 encoder: Media Foundation's sink writer on the MP4 path
// with hardware transforms, RGB32 frames in. Used only where MFTEnumEx lists
// an H.264 video encoder; on the encoder thread, which it initialises for
// COM and Media Foundation and undoes again.
#include <windows.h>

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <objbase.h>

#include <cstring>

#include "features/replay/vid_encoder.h"

namespace {

// Accepts a null pointer and clears the one it is given, so error paths may pass pointers that
// were never filled and a second call does nothing.
template <class T>
void release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// Media Foundation must be started before this call. MFTEnumEx hands over an array and one
// reference per entry, so each entry is released and then the array is freed.
bool systemHasH264Encoder() {
    MFT_REGISTER_TYPE_INFO out{MFMediaType_Video, MFVideoFormat_H264};
    IMFActivate** found = nullptr;
    UINT32 count = 0;
    const HRESULT hr = MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_ALL, nullptr, &out, &found, &count);
    if (FAILED(hr)) return false;
    for (UINT32 i = 0; i < count; ++i) found[i]->Release();
    CoTaskMemFree(found);
    return count > 0;
}

// Call order is start, open, frame for each picture, then finish, all on one thread because COM is
// initialised per thread. The destructor calls close too, so an encoder dropped halfway still
// undoes its startup.
class MfEncoder final : public VidEncoder {
public:
    ~MfEncoder() override { close(); }

    bool start(long& code) {
        // S_FALSE (COM already initialised on this thread) counts as success and needs its own
        // CoUninitialize. A failure, such as a thread already in another apartment mode, leaves
        // comMine_ false and does not stop the start.
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        comMine_ = SUCCEEDED(com);
        HRESULT hr = MFStartup(MF_VERSION, MFSTARTUP_LITE);
        if (FAILED(hr)) {
            code = hr;
            return false;
        }
        mfStarted_ = true;
        return true;
    }

    bool open(const VidEncodeParams& params, long& code) override {
        width_ = params.width;
        height_ = params.height;
        IMFAttributes* attrs = nullptr;
        HRESULT hr = MFCreateAttributes(&attrs, 1);
        // From here each step runs only while hr is a success, so the first failure skips the rest
        // and reaches the shared releases below with its code intact.
        if (SUCCEEDED(hr)) hr = attrs->SetUINT32(MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS, TRUE);
        if (SUCCEEDED(hr)) hr = MFCreateSinkWriterFromURL(params.path.c_str(), nullptr, attrs, &writer_);
        release(attrs);
        IMFMediaType* outType = nullptr;
        IMFMediaType* inType = nullptr;
        if (SUCCEEDED(hr)) hr = MFCreateMediaType(&outType);
        if (SUCCEEDED(hr)) hr = outType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        if (SUCCEEDED(hr)) hr = outType->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
        if (SUCCEEDED(hr)) hr = outType->SetUINT32(MF_MT_AVG_BITRATE, static_cast<UINT32>(params.bitrate));
        if (SUCCEEDED(hr)) hr = outType->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
        if (SUCCEEDED(hr)) hr = MFSetAttributeSize(outType, MF_MT_FRAME_SIZE, width_, height_);
        if (SUCCEEDED(hr)) hr = MFSetAttributeRatio(outType, MF_MT_FRAME_RATE, 30, 1);
        if (SUCCEEDED(hr)) hr = MFSetAttributeRatio(outType, MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
        // The output type goes in first because AddStream yields the stream index that
        // SetInputMediaType needs; BeginWriting comes after both.
        if (SUCCEEDED(hr)) hr = writer_->AddStream(outType, &stream_);
        if (SUCCEEDED(hr)) hr = MFCreateMediaType(&inType);
        if (SUCCEEDED(hr)) hr = inType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        if (SUCCEEDED(hr)) hr = inType->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
        if (SUCCEEDED(hr)) hr = inType->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
        // A positive stride marks the rows as top-down; RGB in Media Foundation is otherwise taken
        // as bottom-up. A width of 1280 gives 5120 bytes a row.
        if (SUCCEEDED(hr)) hr = inType->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(width_ * 4));
        if (SUCCEEDED(hr)) hr = MFSetAttributeSize(inType, MF_MT_FRAME_SIZE, width_, height_);
        if (SUCCEEDED(hr)) hr = MFSetAttributeRatio(inType, MF_MT_FRAME_RATE, 30, 1);
        if (SUCCEEDED(hr)) hr = MFSetAttributeRatio(inType, MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
        if (SUCCEEDED(hr)) hr = writer_->SetInputMediaType(stream_, inType, nullptr);
        if (SUCCEEDED(hr)) hr = writer_->BeginWriting();
        release(outType);
        release(inType);
        if (FAILED(hr)) {
            code = hr;
            // The writer goes before the delete, since it can still hold the unfinished file open.
            release(writer_);
            DeleteFileW(params.path.c_str());
            return false;
        }
        return true;
    }

    bool frame(const std::uint8_t* bgra, std::int64_t n, long& code) override {
        // Four bytes a pixel without row padding: 1280 x 720 needs 3686400 bytes, and bgra must
        // hold at least that many.
        const DWORD bytes = static_cast<DWORD>(width_) * height_ * 4;
        IMFMediaBuffer* buffer = nullptr;
        IMFSample* sample = nullptr;
        HRESULT hr = MFCreateMemoryBuffer(bytes, &buffer);
        BYTE* into = nullptr;
        if (SUCCEEDED(hr)) hr = buffer->Lock(&into, nullptr, nullptr);
        if (SUCCEEDED(hr)) {
            std::memcpy(into, bgra, bytes);
            hr = buffer->Unlock();
        }
        // A new buffer has a current length of 0 however much was copied into it, so the sample
        // would count as empty without this.
        if (SUCCEEDED(hr)) hr = buffer->SetCurrentLength(bytes);
        if (SUCCEEDED(hr)) hr = MFCreateSample(&sample);
        if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer);
        // Times are in units of 100 ns. Frame 30 starts at 9999990, one microsecond short of a
        // full second.
        if (SUCCEEDED(hr)) hr = sample->SetSampleTime(n * 333333);
        if (SUCCEEDED(hr)) hr = sample->SetSampleDuration(333333);
        if (SUCCEEDED(hr)) hr = writer_->WriteSample(stream_, sample);
        release(sample);
        release(buffer);
        if (FAILED(hr)) code = hr;
        return SUCCEEDED(hr);
    }

    bool finish() override {
        // Finalize completes the MP4, so it must run before close releases the writer. Without a
        // writer the result is false.
        const bool ok = writer_ && SUCCEEDED(writer_->Finalize());
        close();
        return ok;
    }

private:
    IMFSinkWriter* writer_ = nullptr;
    DWORD stream_ = 0;
    int width_ = 0, height_ = 0;
    bool comMine_ = false, mfStarted_ = false;

    // Undoes the startup in reverse: writer, Media Foundation, COM. The cleared flags make the
    // destructor's call after finish harmless.
    void close() {
        release(writer_);
        if (mfStarted_) MFShutdown();
        mfStarted_ = false;
        if (comMine_) CoUninitialize();
        comMine_ = false;
    }
};

}  // namespace

std::unique_ptr<VidEncoder> vidSystemEncoder() {
    auto enc = std::make_unique<MfEncoder>();
    long code = 0;
    // start comes first because the enumeration needs Media Foundation running. On either failure
    // the destructor of enc undoes what had started.
    if (!enc->start(code) || !systemHasH264Encoder()) return nullptr;
    return enc;
}

const char* vidEncoderName() {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Startup and shutdown are counted, so this brief pair leaves an encoder that is already
    // running alone.
    const bool started = SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_LITE));
    const bool system = started && systemHasH264Encoder();
    if (started) MFShutdown();
    if (SUCCEEDED(com)) CoUninitialize();
    return system ? "Media Foundation" : "openh264";
}
