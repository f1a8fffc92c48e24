#include "song_progress.h"

#include <algorithm>

#include "admission.h"
#include "storage_layout.h"

namespace velmo {

SongProgress::SongProgress(View& view, const std::vector<Song>& songs, Now now)
    : view_(view),
      now_(now ? std::move(now) : Now(steadySeconds)),
      count_(std::min<size_t>(songs.size(), kMaxHeaderSongs)) {
    for (size_t i = 0; i < count_; ++i) {
        names_.push_back(songName(songs[i]));
        estimates_.push_back(songs[i].sizeEstimate);
        estimateTotal_ += songs[i].sizeEstimate;
    }
    writtenSong_ = count_;
    timeLeft_.restart(now_());
}

void SongProgress::enter(Stage stage) {
    if (stage_ == stage) return;
    stage_ = stage;
    // The stage's caption has just been put up, which forgot the last detail.
    shown_ = ProgressDetail{};
}

void SongProgress::barAt(int percent) {
    // The time left is the whole operation's, as the bar is: its clock
    // runs from the start, whatever stage is up.
    secondsLeft_ = timeLeft_.shown(now_(), timeLeft_.at(now_(), static_cast<uint64_t>(std::max(percent, 0)), 100));
    show(shown_);
}

void SongProgress::show(ProgressDetail detail) {
    detail.secondsLeft = secondsLeft_;
    if (detail == shown_) return;
    shown_ = detail;
    view_.setProgressDetail(detail);
}

void SongProgress::started(const SongStarted& e) {
    if (e.position >= count_) return;
    // Workers post from their own threads: the latest begun is the one with
    // the highest count, whatever order the events came in.
    if (e.started > startedCount_) {
        startedCount_ = e.started;
        startedSong_ = e.position;
    }
    if (stage_ != Stage::Converting) return;
    ProgressDetail d = shown_;
    d.song = names_[startedSong_];
    // Its place in the list, not how many were begun: songs are converted
    // longest first, not in list order.
    d.index = static_cast<int>(startedSong_ + 1);
    d.count = static_cast<int>(count_);
    show(d);
}

int SongProgress::placed(const SongPlaced& e) {
    if (e.position < count_) {
        if (spans_.size() <= e.position) spans_.resize(e.position + 1u);
        spans_[e.position] = Span{e.dataOffset, e.dataSize};
        placedEstimates_ += estimates_[e.position];
    }
    const uint64_t total = std::max<uint64_t>(estimateTotal_, 1);
    return static_cast<int>(std::clamp<uint64_t>(placedEstimates_ * 100u / total, 1, 99));
}

size_t SongProgress::songAt(uint32_t dataOffset) const {
    uint32_t end = 0;
    for (size_t i = 0; i < spans_.size(); ++i) {
        const Span& s = spans_[i];
        if (s.size != 0 && dataOffset >= s.offset && dataOffset - s.offset < s.size) return i;
        end = std::max(end, s.offset + s.size);
    }
    // Past the songs placed so far: the song at the head of the list, whose
    // bytes the write sends while it is still being converted.
    if (dataOffset >= end && spans_.size() < count_) return spans_.size();
    return count_;
}

void SongProgress::written(const WriteProgress& e) {
    enter(Stage::Writing);
    // The header goes last and names no song of its own: the song shown stays.
    if (e.imageEnd > kStorageHeaderBytes) {
        // A block that holds the end of one song and the start of the next
        // is the next one's: the first block of a song is where it begins.
        const size_t song = songAt(e.imageEnd - 1 - kStorageHeaderBytes);
        if (song < count_) writtenSong_ = song;
    }
    ProgressDetail d;
    if (writtenSong_ < count_) {
        d.song = names_[writtenSong_];
        d.index = static_cast<int>(writtenSong_ + 1);
        d.count = static_cast<int>(count_);
    }
    if (e.byRecord) {
        d.bytesDone = e.bytesDone;
        d.bytesTotal = e.imageBytes;
    }
    show(d);
}

void SongProgress::readBack() {
    enter(Stage::Reading);
    show(ProgressDetail{});
}

}  // namespace velmo
