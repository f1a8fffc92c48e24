#include "time_left.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace velmo {

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::optional<int> TimeLeft::at(double now, uint64_t done, uint64_t total) const {
    if (!started_ || total == 0 || done == 0 || done >= total) return std::nullopt;
    const double elapsed = now - start_;
    const double fraction = static_cast<double>(done) / static_cast<double>(total);
    if (!(elapsed >= kFirstEstimateSeconds) || fraction < kFirstEstimateFraction) return std::nullopt;
    // The same rate for the rest as for what is done.
    const double left = elapsed * (1.0 - fraction) / fraction;
    // A day is no estimate a user waits for; beyond that the rate says nothing.
    if (!(left < 86400.0)) return std::nullopt;
    // Work not yet done never takes no time at all.
    return std::max(1, static_cast<int>(std::lround(left)));
}

std::optional<int> TimeLeft::shown(double now, std::optional<int> estimate) {
    if (!estimate) {
        last_.reset();
        return std::nullopt;
    }
    if (last_) {
        const double passed = std::clamp(now - lastAt_, 0.0, 1.0);
        const double low = *last_ * (1.0 - kRatePerSecond * passed) - passed;
        const double high = *last_ * (1.0 + kRatePerSecond * passed);
        last_ = std::clamp(static_cast<double>(*estimate), std::max(low, 1.0), std::max(high, 1.0));
    } else {
        last_ = *estimate;
    }
    lastAt_ = now;
    return std::max(1, static_cast<int>(std::lround(*last_)));
}

}  // namespace velmo
