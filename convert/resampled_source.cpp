#include "resampled_source.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

#include "bytes.h"

namespace velmo {

namespace {
constexpr size_t kBlockBytes = 8192;
}

ResampledPcmSource::ResampledPcmSource(PcmSource& in, uint32_t inRate, uint32_t outRate) : in_(in) {
    if (inRate == 0 || outRate == 0 || inRate > 768000 || outRate > 768000) return;
    AVChannelLayout mono;
    av_channel_layout_default(&mono, 1);
    const int r = swr_alloc_set_opts2(&swr_, &mono, AV_SAMPLE_FMT_S16, static_cast<int>(outRate), &mono,
                                      AV_SAMPLE_FMT_S16, static_cast<int>(inRate), 0, nullptr);
    av_channel_layout_uninit(&mono);
    if (r < 0 || swr_ == nullptr || swr_init(swr_) < 0) swr_free(&swr_);
    block_.resize(kBlockBytes);
}

ResampledPcmSource::~ResampledPcmSource() { swr_free(&swr_); }

bool ResampledPcmSource::refill() {
    if (swr_ == nullptr || failed_ || drained_) return false;
    size_t got = 0;
    if (!inEnded_) {
        got = in_.read(block_.data(), block_.size());
        if (got < block_.size()) inEnded_ = true;
    }
    // Samples are whole: an odd trailing byte of the input is no sample.
    const int inSamples = static_cast<int>(got / 2);
    std::vector<int16_t> in(static_cast<size_t>(inSamples));
    for (int i = 0; i < inSamples; ++i)
        in[static_cast<size_t>(i)] = static_cast<int16_t>(readLe16(&block_[2 * static_cast<size_t>(i)]));
    const int room = swr_get_out_samples(swr_, inSamples);
    if (room < 0) {
        failed_ = true;
        return false;
    }
    samples_.resize(static_cast<size_t>(room) + 1);
    uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(samples_.data())};
    const uint8_t* inPlanes[1] = {reinterpret_cast<const uint8_t*>(in.data())};
    // Without input, the resampler gives what it still holds.
    const int made = swr_convert(swr_, outPlanes, room + 1, inSamples != 0 ? inPlanes : nullptr, inSamples);
    if (made < 0) {
        failed_ = true;
        return false;
    }
    if (inEnded_ && inSamples == 0 && made == 0) drained_ = true;
    // Drop what was read already before growing the buffer.
    if (head_ != 0) {
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    const size_t at = out_.size();
    out_.resize(at + 2 * static_cast<size_t>(made));
    for (int i = 0; i < made; ++i)
        writeLe16(&out_[at + 2 * static_cast<size_t>(i)], static_cast<uint16_t>(samples_[static_cast<size_t>(i)]));
    return !drained_;
}

size_t ResampledPcmSource::read(uint8_t* into, size_t count) {
    while (out_.size() - head_ < count && refill()) {}
    const size_t n = std::min(count, out_.size() - head_);
    if (n != 0) std::memcpy(into, out_.data() + head_, n);
    head_ += n;
    return n;
}

}  // namespace velmo
