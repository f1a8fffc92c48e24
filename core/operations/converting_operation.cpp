#include "converting_operation.h"

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <optional>
#include <type_traits>
#include <variant>

#include "admission.h"
#include "conversion_cache.h"
#include "convert_job.h"
#include "songlist.h"
#include "translation.h"

namespace velmo {

void ConvertingOperation::startEstimates(const std::vector<Song>& songs, bool checkFiles) {
    songs_ = songs;
    const uint16_t quality = core_.quality;
    startWorker(false,
                [songs, dir = core_.startDir, quality, checkFiles, stop = &cancellation_.flag()](EventSink& events) {
                    EstimatesDone done;
                    done.estimates = estimateSongs(songs, dir, quality, EstimateSource::SourcePath, stop);
                    for (size_t i = 0; checkFiles && i < songs.size() && !stop->load(); ++i) {
                        const std::string name =
                            songs[i].copyPending ? fieldText(songs[i].sourcePath) : fieldText(songs[i].workPath);
                        const std::string path = resolvePath(dir, name);
                        std::string reason = unreadableReason(path);
                        if (!reason.empty()) done.unreadable.push_back(UnreadableSong{path, std::move(reason)});
                    }
                    events.post(std::move(done));
                });
}

void ConvertingOperation::startConversion(ImageHandOver* handOver, const ImageIdentity& identity) {
    core_.view.setProgressStage(ProgressStage::Converting);
    core_.view.setProgressBar(1);
    songProgress_ = std::make_unique<SongProgress>(core_.view, songs_);
    ConvertJob job;
    job.totalEstimate = total_;
    job.quality = core_.quality;
    job.songs = songs_;
    job.workers = core_.conversionWorkers;
    job.evenVolume = core_.settings.flag(kEvenVolumeKey, false);
    job.handOver = handOver;
    job.identity = identity;
    startWorker(false, [job, work = core_.work(), stop = &cancellation_.flag()](EventSink& events) mutable {
        job.events = &events;
        runConvertJob(job, work, *stop);
    });
}

void ConvertingOperation::on(const EstimatesDone& e) {
    uint32_t total = 0;
    for (size_t i = 0; i < songs_.size() && i < e.estimates.size(); ++i) {
        songs_[i].sizeEstimate = e.estimates[i];
        total += e.estimates[i];
    }
    total_ = total;
    onEstimates(total, e.unreadable);
}

void ConvertingOperation::on(const EncodeProgress& e) { onConversionPercent(e.percent); }

void ConvertingOperation::showBar(int percent) {
    percent = std::min(percent, 100);
    if (percent <= barShown_) return;
    barShown_ = percent;
    core_.view.setProgressBar(percent);
    if (songProgress_) songProgress_->barAt(percent);
}

void ConvertingOperation::on(const SongStarted& e) {
    if (songProgress_) songProgress_->started(e);
}

void ConvertingOperation::on(const SongPlaced& e) {
    if (songProgress_) onConversionPercent(songProgress_->placed(e));
}

void ConvertingOperation::on(const ConvertNotice& e) {
    Message m{Say::ConvertNotice};
    m.detail = e.text;
    core_.tell(m);
}

void ConvertingOperation::on(const ConvertDone& e) {
    fate_ = e;
    onConversionEnded();
}

void ConvertingOperation::conversionFailed(const Message& m) {
    fail(m);
    core_.view.setProgressBar(0);
    core_.view.setProgressStage(ProgressStage::Idle);
}

void ConvertingOperation::on(const ConvertFailed& e) {
    // A write that failed first has said why: one message is enough.
    if (!outcomeNoted()) {
        Message m{Say::ConvertFailed};
        m.errorNumber = e.errorNumber;
        m.file = core_.path("./dat");
        conversionFailed(m);
    }
    onConversionEnded();
}

void ConvertingOperation::on(const ConvertAborted& e) {
    if (!outcomeNoted()) {
        Message m{Say::ConvertAborted};
        m.detail = e.text;
        conversionFailed(m);
    }
    onConversionEnded();
}

void ConvertingOperation::keepResults(const Event& event) {
    // Each end of the conversion says what it did to the songs so far.
    std::visit(
        [this](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, ConvertDone> || std::is_same_v<T, ConvertFailed> ||
                          std::is_same_v<T, ConvertAborted>)
                placements_ = e.placements;
            if constexpr (std::is_same_v<T, JobStopped>)
                if (e.worker == StoppedWorker::Conversion) placements_ = e.placements;
        },
        event);
}

void ConvertingOperation::applyPlacements() {
    for (size_t i = 0; i < placements_.size() && i < core_.songs.size(); ++i)
        applyPlacement(placements_[i], core_.songs[i]);
}

const SongPlacement* ConvertingOperation::placement(size_t i) const {
    return i < placements_.size() ? &placements_[i] : nullptr;
}

std::vector<std::string> ConvertingOperation::namesOf(const std::vector<uint16_t>& positions) const {
    std::vector<std::string> names;
    for (uint16_t i : positions)
        if (i < songs_.size()) names.push_back(songName(songs_[i]));
    return names;
}

std::string writeErrorText(int errorNumber, const std::string& folder) {
    if (errorNumber == ENOSPC)
        return folder.empty() ? tr_("the disk is full") : format(tr_("the disk holding %s is full"), folder.c_str());
    return std::strerror(errorNumber);
}

LeftOff ConvertingOperation::leftOff() const {
    LeftOff off;
    off.unconverted = namesOf(fate_.unconverted);
    for (size_t k = 0; k < fate_.unconverted.size(); ++k)
        off.causes.push_back(k < fate_.unconvertedErrors.size() ? fate_.unconvertedErrors[k] : 0);
    off.didNotFit = namesOf(fate_.didNotFit);
    off.cut = cutMade();
    off.damaged = damaged();
    return off;
}

bool audioEndedEarly(double seconds, double announcedSeconds) {
    const double shortfall = announcedSeconds - seconds;
    return shortfall > kDamagedShortfallSeconds && shortfall > announcedSeconds * kDamagedShortfallShare;
}

std::vector<DamagedSong> ConvertingOperation::damaged() const {
    std::vector<DamagedSong> out;
    for (auto& [position, song] : damagedAt()) out.push_back(std::move(song));
    return out;
}

std::vector<std::pair<size_t, DamagedSong>> ConvertingOperation::damagedAt() const {
    std::vector<std::pair<size_t, DamagedSong>> out;
    if (core_.quality == 0) return out;
    for (size_t i = 0; i < songs_.size() && i < fate_.convertedBytes.size(); ++i) {
        const SongPlacement* p = placement(i);
        // Only a song on the clock whose audio ran to its own end tells its
        // length: the auto cut's shortened song stopped at its limit.
        if (p == nullptr || !p->placed || p->dataSize == 0 || songs_[i].sizeEstimate == 0) continue;
        if (std::find(fate_.shortened.begin(), fate_.shortened.end(), i) != fate_.shortened.end()) continue;
        // The clock's songs are constant bit rate, so the bytes the encoder
        // made (or the frames copied) are the decoded audio's length, with
        // the encoder's own share, as the estimate counts it too.
        const double seconds = durationForEstimate(fate_.convertedBytes[i], core_.quality);
        const double announced = durationForEstimate(songs_[i].sizeEstimate, core_.quality);
        if (audioEndedEarly(seconds, announced))
            out.emplace_back(i, DamagedSong{songName(songs_[i]), seconds, announced});
    }
    return out;
}

CutSongs ConvertingOperation::cutMade() const {
    CutSongs cut = cut_;
    if (cut.shortened.empty() || songs_.empty()) return cut;
    const size_t last = songs_.size() - 1;
    const SongPlacement* p = placement(last);
    const bool really = std::find(fate_.shortened.begin(), fate_.shortened.end(), last) != fate_.shortened.end();
    if (!really || p == nullptr || !p->placed || p->dataSize == 0) {
        cut.shortened.clear();
        cut.shortenedSeconds = 0;
    } else if (core_.quality != 0) {
        // The clock's songs are constant bit rate: quality x 1000 bytes a second.
        cut.shortenedSeconds = p->dataSize / (core_.quality * 1000.0);
    }
    return cut;
}

AutoCut autoCut(const CoreState& core, Song* songs, uint16_t& count) {
    const uint16_t listed = count;
    // Only a list whose estimates reach the capacity was asked about: one that
    // was not is never cut, whatever sizes the cache knows (a song grown since
    // is left to the conversion, which names it if it does not fit).
    const bool asked = core.totalEstimate >= core.capacityNow();
    const WorkContext work = core.work();
    const ConversionCache cache(work);
    const bool evenVolume = core.settings.flag(kEvenVolumeKey, false);
    std::vector<uint32_t> sizes(listed);
    for (uint16_t i = 0; i < listed; ++i) {
        // The cache holds a song converted whole under the key of an uncut song.
        Song whole = songs[i];
        whole.cutFlag = 0;
        const uint32_t real = asked ? cache.cachedBytes(whole, cache.keyOf(whole, core.quality, evenVolume)) : 0;
        sizes[i] = real != 0 ? real : songs[i].sizeEstimate;
    }
    AutoCut out;
    out.cut = cutToFitBySizes(songs, count, core.capacityNow(), sizes.data()) != 0;
    if (!out.cut) return out;
    for (uint16_t i = count; i < listed; ++i) out.songs.dropped.push_back(songName(songs[i]));
    const Song& last = songs[count - 1];
    if (last.cutLimit < sizes[count - 1]) {
        out.songs.shortened = songName(last);
        // The clock's songs are constant bit rate: quality x 1000 bytes a second.
        out.songs.shortenedSeconds = core.quality != 0 ? last.cutLimit / (core.quality * 1000.0) : 0.0;
    }
    return out;
}

void ConvertingOperation::noteImageOutcome(const Message& message) {
    if (!songsLeftOff()) {
        noteOutcome(OutcomeKind::Finished);
        return;
    }
    noteOutcome(OutcomeKind::Incomplete, message);
    outcomeToFill().leftOff = leftOff();
}

void ConvertingOperation::keepSongFates() const {
    using Fate = SongFactsStore::Fate;
    std::map<std::string, Fate> fates;
    for (size_t i = 0; i < songs_.size() && i < fate_.convertedBytes.size(); ++i) {
        Fate& f = fates[factsKey(songs_[i])];
        f.quality = core_.quality;
        f.convertedBytes = fate_.convertedBytes[i];
    }
    for (size_t k = 0; k < fate_.unconverted.size(); ++k) {
        if (fate_.unconverted[k] >= songs_.size()) continue;
        Fate& f = fates[factsKey(songs_[fate_.unconverted[k]])];
        f.leftOff = Fate::LeftOff::NotConverted;
        f.errorNumber = k < fate_.unconvertedErrors.size() ? fate_.unconvertedErrors[k] : 0;
    }
    for (uint16_t i : fate_.didNotFit)
        if (i < songs_.size()) fates[factsKey(songs_[i])].leftOff = Fate::LeftOff::DidNotFit;
    core_.facts.setFates(std::move(fates));
    // The list tells the length the audio really has from now on, not the one
    // the damaged file announces; a song not probed yet keeps its probe to come.
    for (const auto& [position, song] : damagedAt()) {
        const std::string key = factsKey(songs_[position]);
        std::optional<SongFacts> facts = core_.facts.find(key);
        if (!facts) continue;
        facts->duration = song.seconds;
        core_.facts.put(key, std::move(*facts));
    }
}

}  // namespace velmo
