#include <wels/codec_api.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/data_folder.h"
#include "features/replay/mp4_writer.h"
#include "features/replay/vid_encoder.h"
#include "features/replay/vid_openh264.h"

namespace {

// Frames go through two stages on two threads: the caller's thread turns
// frame n into I420 while the encoder's own thread encodes frame n - 1 and
// writes it, so a frame costs about the longer of the two, not their sum.
// The two sets of planes alternate between the stages. A failure of the
// second stage comes back from the next frame() or from finish().
class Openh264Encoder final : public VidEncoder {
public:
    ~Openh264Encoder() override {
        stopWorker();
        release();
        if (file_) std::fclose(file_);
    }

    bool open(const VidEncodeParams& params, long& code) override {
        width_ = params.width;
        height_ = params.height;
        if (WelsCreateSVCEncoder(&enc_) != 0 || !enc_) {
            code = -1;
            return false;
        }
        const int r = vidOpenh264Init(enc_, width_, height_, params.bitrate);
        if (r != cmResultSuccess) {
            code = r;
            return false;
        }
        int format = videoFormatI420;
        enc_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
        file_ = openFile(params.path, "wb");
        if (!file_) {
            code = -2;
            return false;
        }
        std::FILE* f = file_;
        Mp4Out out;
        out.write = [f](const std::uint8_t* d, std::size_t n) { return std::fwrite(d, 1, n, f) == n; };
        out.patch = [f](std::uint64_t at, const std::uint8_t* d, std::size_t n) {
            return std::fflush(f) == 0 && at < 0x7FFFFFFF && std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 &&
                   std::fwrite(d, 1, n, f) == n && std::fseek(f, 0, SEEK_END) == 0;
        };
        mp4_ = std::make_unique<Mp4Writer>(std::move(out), width_, height_);
        if (!mp4_->begin()) {
            code = -3;
            return false;
        }
        // A thread that cannot be made leaves the frames to the caller's.
        try {
            worker_ = std::thread([this] { work(); });
        } catch (const std::exception&) {
        }
        return true;
    }

    bool frame(const std::uint8_t* bgra, std::int64_t n, long& code) override {
        Planes& p = planes_[next_];
        bgraToI420(bgra, width_, height_, p.y, p.u, p.v);
        if (!worker_.joinable()) return encode(p, n, code);
        std::unique_lock<std::mutex> lock(mu_);
        idle_.wait(lock, [this] { return !queued_ && !busy_; });
        if (failed_) {
            code = failedCode_;
            return false;
        }
        queued_ = &p;
        queuedN_ = n;
        lock.unlock();
        work_.notify_one();
        next_ ^= 1;
        return true;
    }

    bool finish() override {
        bool encoded = true;
        if (worker_.joinable()) {
            std::unique_lock<std::mutex> lock(mu_);
            idle_.wait(lock, [this] { return !queued_ && !busy_; });
            encoded = !failed_;
        }
        stopWorker();
        const bool written = encoded && mp4_ && mp4_->finish();
        release();
        const bool closed = file_ && std::fclose(file_) == 0;
        file_ = nullptr;
        return written && closed;
    }

private:
    struct Planes {
        std::vector<std::uint8_t> y, u, v;
    };

    ISVCEncoder* enc_ = nullptr;
    std::FILE* file_ = nullptr;
    std::unique_ptr<Mp4Writer> mp4_;
    int width_ = 0, height_ = 0;
    Planes planes_[2];
    int next_ = 0;                       // the planes the next frame is made into
    std::vector<std::uint8_t> bits_;     // the second stage's

    std::thread worker_;
    std::mutex mu_;
    std::condition_variable work_, idle_;
    Planes* queued_ = nullptr;           // a frame handed over, not yet taken
    std::int64_t queuedN_ = 0;
    bool busy_ = false, quit_ = false, failed_ = false;
    long failedCode_ = 0;

    // The second stage: each handed-over frame encoded and written, until
    // told to quit with nothing handed over.
    void work() {
        for (;;) {
            std::unique_lock<std::mutex> lock(mu_);
            work_.wait(lock, [this] { return queued_ || quit_; });
            if (!queued_) return;
            Planes* p = queued_;
            const std::int64_t n = queuedN_;
            queued_ = nullptr;
            busy_ = true;
            lock.unlock();
            long code = 0;
            bool ok = false;
            try {
                ok = encode(*p, n, code);   // frame() hands nothing over after a failure
            } catch (...) {
                code = -5;
            }
            lock.lock();
            busy_ = false;
            if (!ok) {
                failed_ = true;
                failedCode_ = code;
            }
            lock.unlock();
            idle_.notify_all();
        }
    }

    void stopWorker() {
        if (!worker_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mu_);
            quit_ = true;
        }
        work_.notify_all();
        worker_.join();
    }

    // One frame's I420 planes encoded and written to the MP4 file.
    bool encode(Planes& planes, std::int64_t n, long& code) {
        SSourcePicture pic{};
        pic.iColorFormat = videoFormatI420;
        pic.iPicWidth = width_;
        pic.iPicHeight = height_;
        pic.iStride[0] = width_;
        pic.iStride[1] = pic.iStride[2] = (width_ + 1) / 2;
        pic.pData[0] = planes.y.data();
        pic.pData[1] = planes.u.data();
        pic.pData[2] = planes.v.data();
        pic.uiTimeStamp = static_cast<long long>(n * 1000 / 30);
        SFrameBSInfo info{};
        const int r = enc_->EncodeFrame(&pic, &info);
        if (r != cmResultSuccess) {
            code = r;
            return false;
        }
        bits_.clear();
        if (info.eFrameType != videoFrameTypeSkip && info.eFrameType != videoFrameTypeInvalid)
            for (int i = 0; i < info.iLayerNum; ++i) {
                const SLayerBSInfo& layer = info.sLayerInfo[i];
                std::size_t size = 0;
                for (int k = 0; k < layer.iNalCount; ++k) size += static_cast<std::size_t>(layer.pNalLengthInByte[k]);
                bits_.insert(bits_.end(), layer.pBsBuf, layer.pBsBuf + size);
            }
        if (!mp4_->addFrame(bits_.data(), bits_.size())) {
            code = -4;
            return false;
        }
        return true;
    }

    void release() {
        if (!enc_) return;
        enc_->Uninitialize();
        WelsDestroySVCEncoder(enc_);
        enc_ = nullptr;
    }
};

}  // namespace

int vidOpenh264Init(ISVCEncoder* enc, int width, int height, int bitrate) {
    SEncParamExt p;
    enc->GetDefaultParams(&p);
    p.iUsageType = SCREEN_CONTENT_REAL_TIME;
    p.iPicWidth = width;
    p.iPicHeight = height;
    p.iTargetBitrate = bitrate;
    p.iMaxBitrate = bitrate;
    p.iRCMode = RC_BITRATE_MODE;
    p.fMaxFrameRate = 30;
    p.iSpatialLayerNum = 1;
    p.iTemporalLayerNum = 1;
    p.uiIntraPeriod = 60;
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    p.bEnableFrameSkip = false;
    p.iMultipleThreadIdc = 1;
    SSpatialLayerConfig& layer = p.sSpatialLayers[0];
    layer.iVideoWidth = width;
    layer.iVideoHeight = height;
    layer.fFrameRate = 30;
    layer.iSpatialBitrate = bitrate;
    layer.iMaxSpatialBitrate = bitrate;
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    int quiet = WELS_LOG_ERROR;
    enc->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    return enc->InitializeExt(&p);
}

std::unique_ptr<VidEncoder> vidOpenh264() { return std::make_unique<Openh264Encoder>(); }

namespace {

std::uint8_t lumaOf(const std::uint8_t* px) {
    return static_cast<std::uint8_t>(((66 * px[2] + 129 * px[1] + 25 * px[0] + 128) >> 8) + 16);
}

// The 2 x 2 block at column c0 of rows p0 and p1 (c1 the column beside it,
// the same one at an odd right edge): its four lumas and its chroma, the
// average of its four pixels.
void blockToI420(const std::uint8_t* p0, const std::uint8_t* p1, int c0, int c1, std::uint8_t* y0, std::uint8_t* y1,
                 std::uint8_t& u, std::uint8_t& v) {
    const std::uint8_t *a = p0 + c0 * 4, *b = p0 + c1 * 4, *c = p1 + c0 * 4, *d = p1 + c1 * 4;
    y0[c0] = lumaOf(a);
    y0[c1] = lumaOf(b);
    y1[c0] = lumaOf(c);
    y1[c1] = lumaOf(d);
    const int bl = (a[0] + b[0] + c[0] + d[0] + 2) / 4;
    const int gr = (a[1] + b[1] + c[1] + d[1] + 2) / 4;
    const int rd = (a[2] + b[2] + c[2] + d[2] + 2) / 4;
    u = static_cast<std::uint8_t>(((-38 * rd - 74 * gr + 112 * bl + 128) >> 8) + 128);
    v = static_cast<std::uint8_t>(((112 * rd - 94 * gr - 18 * bl + 128) >> 8) + 128);
}

#if defined(__SSE2__)
// Sixteen pixels of two rows at once, with the same arithmetic as
// blockToI420: the bytes it gives are the scalar ones.

// Two registers of 32-bit products, two for each of four values in turn ->
// the four values.
__m128i pairSums(__m128i lo, __m128i hi) {
    const __m128 a = _mm_castsi128_ps(lo), b = _mm_castsi128_ps(hi);
    return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Four pixels (B G R A bytes) -> their four lumas as 32-bit values.
__m128i lumas4(__m128i px) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i k = _mm_setr_epi16(25, 129, 66, 0, 25, 129, 66, 0);
    const __m128i s = pairSums(_mm_madd_epi16(_mm_unpacklo_epi8(px, zero), k),
                               _mm_madd_epi16(_mm_unpackhi_epi8(px, zero), k));
    return _mm_add_epi32(_mm_srli_epi32(_mm_add_epi32(s, _mm_set1_epi32(128)), 8), _mm_set1_epi32(16));
}

// Sixteen pixels of a row -> sixteen luma bytes.
void lumas16(const std::uint8_t* px, std::uint8_t* out) {
    const __m128i* p = reinterpret_cast<const __m128i*>(px);
    const __m128i a = _mm_packs_epi32(lumas4(_mm_loadu_si128(p)), lumas4(_mm_loadu_si128(p + 1)));
    const __m128i b = _mm_packs_epi32(lumas4(_mm_loadu_si128(p + 2)), lumas4(_mm_loadu_si128(p + 3)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, b));
}

// Four pixels of each row -> the rounded averages of their two 2 x 2 blocks,
// 16-bit B G R A of the first block, then of the second.
__m128i blockAverages(__m128i top, __m128i bottom) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i l = _mm_add_epi16(_mm_unpacklo_epi8(top, zero), _mm_unpacklo_epi8(bottom, zero));
    const __m128i h = _mm_add_epi16(_mm_unpackhi_epi8(top, zero), _mm_unpackhi_epi8(bottom, zero));
    const __m128i sums = _mm_unpacklo_epi64(_mm_add_epi16(l, _mm_srli_si128(l, 8)), _mm_add_epi16(h, _mm_srli_si128(h, 8)));
    return _mm_srli_epi16(_mm_add_epi16(sums, _mm_set1_epi16(2)), 2);
}

// Two registers of block averages (four blocks) -> their four chroma values.
__m128i chroma4(__m128i first, __m128i second, __m128i k) {
    const __m128i s = pairSums(_mm_madd_epi16(first, k), _mm_madd_epi16(second, k));
    return _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(s, _mm_set1_epi32(128)), 8), _mm_set1_epi32(128));
}

// Sixteen pixels of rows p0 and p1 -> their 32 lumas, 8 U and 8 V.
void pixels16(const std::uint8_t* p0, const std::uint8_t* p1, std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* u,
              std::uint8_t* v) {
    lumas16(p0, y0);
    lumas16(p1, y1);
    const __m128i* t = reinterpret_cast<const __m128i*>(p0);
    const __m128i* b = reinterpret_cast<const __m128i*>(p1);
    __m128i avg[4];
    for (int i = 0; i < 4; ++i) avg[i] = blockAverages(_mm_loadu_si128(t + i), _mm_loadu_si128(b + i));
    const __m128i ku = _mm_setr_epi16(112, -74, -38, 0, 112, -74, -38, 0);
    const __m128i kv = _mm_setr_epi16(-18, -94, 112, 0, -18, -94, 112, 0);
    const __m128i us = _mm_packs_epi32(chroma4(avg[0], avg[1], ku), chroma4(avg[2], avg[3], ku));
    const __m128i vs = _mm_packs_epi32(chroma4(avg[0], avg[1], kv), chroma4(avg[2], avg[3], kv));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u), _mm_packus_epi16(us, us));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm_packus_epi16(vs, vs));
}
#endif

}  // namespace

void bgraToI420(const std::uint8_t* bgra, int width, int height, std::vector<std::uint8_t>& y,
                std::vector<std::uint8_t>& u, std::vector<std::uint8_t>& v) {
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    y.resize(static_cast<std::size_t>(width) * height);
    u.resize(static_cast<std::size_t>(cw) * ch);
    v.resize(u.size());
    // Two rows at a time: each 2 x 2 block gives its four lumas and its
    // chroma in one pass over the pixels, sixteen pixels at once where the
    // processor has the vector unit and the block pair is whole.
    for (int cy = 0; cy < ch; ++cy) {
        const int r0 = 2 * cy, r1 = std::min(r0 + 1, height - 1);
        const std::uint8_t* p0 = bgra + static_cast<std::size_t>(r0) * width * 4;
        const std::uint8_t* p1 = bgra + static_cast<std::size_t>(r1) * width * 4;
        std::uint8_t* y0 = y.data() + static_cast<std::size_t>(r0) * width;
        std::uint8_t* y1 = y.data() + static_cast<std::size_t>(r1) * width;
        std::uint8_t* uo = u.data() + static_cast<std::size_t>(cy) * cw;
        std::uint8_t* vo = v.data() + static_cast<std::size_t>(cy) * cw;
        int cx = 0;
#if defined(__SSE2__)
        if (r1 == r0 + 1)
            for (; 2 * cx + 16 <= width; cx += 8)
                pixels16(p0 + 8 * cx, p1 + 8 * cx, y0 + 2 * cx, y1 + 2 * cx, uo + cx, vo + cx);
#endif
        for (; cx < cw; ++cx) blockToI420(p0, p1, 2 * cx, std::min(2 * cx + 1, width - 1), y0, y1, uo[cx], vo[cx]);
    }
}

int vidBitrate(int width, int height, int cap) {
    const double wanted = static_cast<double>(width) * height * 30 * 0.12;
    const double most = cap > 0 ? cap : 12000000;
    return static_cast<int>(std::min(wanted, most));
}
