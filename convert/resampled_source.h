// The PCM of a song at another sample rate, for an encoder that refuses the
// song's own rate (LAME cannot resample a 1000 Hz source up to the rate it
// encodes at 64 kbit/s): the song keeps its pitch and length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pcm_stream.h"

struct SwrContext;

namespace velmo {

class ResampledPcmSource : public PcmSource {
  public:
    // Mono 16-bit samples of `in` at `inRate`, given at `outRate`. Check ok()
    // before reading: the resampler may not be made for the two rates.
    ResampledPcmSource(PcmSource& in, uint32_t inRate, uint32_t outRate);
    ~ResampledPcmSource() override;
    ResampledPcmSource(const ResampledPcmSource&) = delete;
    ResampledPcmSource& operator=(const ResampledPcmSource&) = delete;

    bool ok() const { return swr_ != nullptr; }
    size_t read(uint8_t* into, size_t count) override;
    bool failed() const override { return failed_ || in_.failed(); }

  private:
    // Resamples the next block of input (or, once it has ended, what the
    // resampler still holds) onto the end of `out_`; false when nothing more comes.
    bool refill();

    PcmSource& in_;
    SwrContext* swr_ = nullptr;
    std::vector<uint8_t> block_;
    std::vector<int16_t> samples_;
    std::vector<uint8_t> out_;  // resampled bytes not yet read, from `head_` on
    size_t head_ = 0;
    bool inEnded_ = false;
    bool drained_ = false;
    bool failed_ = false;
};

}  // namespace velmo
