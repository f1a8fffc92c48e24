#include "reload_operation.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fileio.h"
#include "image_record.h"
#include "paths.h"
#include "reload.h"
#include "songlist.h"
#include "storage_layout.h"
#include "transfer.h"
#include "translation.h"

namespace velmo {

Admission ReloadOperation::admit(CoreState& core, const Answers& answers) {
    // Checked again once answered: the clock may have gone while the question was open.
    if (core.session.handle() == 0) return Admission::refuse(core.noClock(Say::NoClockForReload));
    return Admission::confirm(answers, QuestionKind::ReloadSongs);
}

void ReloadOperation::start() {
    core_.view.setProgressBar(1);
    if (!startAgent({Say::ReloadAgentLost, BoxAt::AfterReEnable},
                    {Say::StorageNotFoundForReload, BoxAt::BeforeProgressReset}))
        return;
    core_.view.setStopAvailable(true);
    core_.view.setProgressStage(ProgressStage::CheckingClock);
    timeLeft_.restart(steadySeconds());
    startRead(kStorageHeaderAddress, kReloadTableFile, kStorageHeaderBytes, true);
}

void ReloadOperation::on(const ReadProgress& e) {
    // One bar over the whole Reload: the header's read takes a moment, the
    // songs' reads (one pass, or two halves when read twice) the rest.
    const int percent = readingSongs_ ? kHeaderShare + (100 - kHeaderShare) * std::min(e.percent, 100) / 100
                                      : kHeaderShare * std::min(e.percent, 100) / 100;
    if (percent <= barShown_) return;
    barShown_ = percent;
    core_.view.setProgressBar(barShown_);
    const double now = steadySeconds();
    secondsLeft_ = timeLeft_.shown(now, timeLeft_.at(now, static_cast<uint64_t>(barShown_), 100));
    ProgressDetail d;
    d.secondsLeft = secondsLeft_;
    if (headerKnown_ && e.address > kDataAreaAddress) {
        // The song that holds the last byte read.
        const uint32_t offset = e.address - 1 - kDataAreaAddress;
        for (size_t i = 0; i < header_.songCount && i < kMaxHeaderSongs; ++i) {
            const StorageEntry& s = header_.entries[i];
            if (offset < s.dataOffset || offset - s.dataOffset >= s.dataSize) continue;
            d.song = std::string(s.songName, strnlen(s.songName, kSongNameBytes));
            d.index = static_cast<int>(i + 1);
            d.count = header_.songCount;
            break;
        }
    }
    core_.view.setProgressDetail(d);
}

void ReloadOperation::startRead(uint32_t address, const char* path, uint32_t count, bool table) {
    DeviceJob job;
    job.handle = core_.session.handle();
    job.address = address;
    job.path = path;
    job.blockSize = count;
    const bool readTwice = core_.settings.flag(kReloadReadTwiceKey, true);
    startWorker(true, [job, table, readTwice, work = core_.work(), lib = &core_.session.library(),
                       stop = &cancellation_.flag()](EventSink& events) {
        if (table)
            tableReadWorker(job, work, *lib, events, stop);
        else
            dataReadWorker(job, work, *lib, events, stop, readTwice);
    });
}

Message ReloadOperation::readCheckMessage(const ReadFailed& failed) {
    Message m{Say::UsbConnectionErrorBang};
    switch (failed.check) {
        case ReadCheck::HeaderDiffers:
            m.say = Say::ReadHeaderDiffers;
            break;
        case ReadCheck::SongDiffers:
            m.say = Say::ReadSongDiffers;
            break;
        case ReadCheck::SongNotAsDownloaded:
            m.say = Say::ReadSongNotAsDownloaded;
            break;
        case ReadCheck::None:
            break;
    }
    m.song = failed.song;
    m.name = failed.name;
    return m;
}

void ReloadOperation::onEvent(const Event& event) {
    std::visit([this](const auto& e) { on(e); }, event);
}

void ReloadOperation::on(const ReadFailed& e) {
    const bool data = e.stage == ReadStage::Data;
    if (e.check != ReadCheck::None) {
        // The clock answered every read, but never twice alike: the
        // connection is sound enough to try again, nothing is kept.
        fail(readCheckMessage(e));
        core_.removeFile(kReloadTableFile);
        core_.removeFile(kReloadDataFile);
    } else if (e.errorNumber != 0) {
        // A file of this computer failed: the clock is not at fault.
        Message m{Say::CannotWriteFile};
        m.file = core_.path(data ? kReloadDataFile : kReloadTableFile);
        m.errorNumber = e.errorNumber;
        fail(m);
        // Neither file is of use, the one cut short least of all.
        core_.removeFile(kReloadTableFile);
        core_.removeFile(kReloadDataFile);
    } else {
        core_.session.drop(deviceWorkerRunning());
        // The partly read files are of no use to anyone.
        core_.removeFile(kReloadTableFile);
        if (data) core_.removeFile(kReloadDataFile);
        fail({Say::UsbConnectionErrorBang});
    }
    resetProgress();
}

void ReloadOperation::on(const JobStopped&) {
    core_.removeFile(kReloadTableFile);
    core_.removeFile(kReloadDataFile);
    core_.view.setProgressBar(0);
    tellEnd({Say::ReloadStopped});
    noteOutcome(OutcomeKind::Stopped, Message{Say::ReloadStopped});
    resetProgress();
}

void ReloadOperation::on(const VerifyDone&) {
    // No read of a Reload's posts it: nothing read can be trusted.
    fail({Say::ReloadFailed});
    resetProgress();
}

void ReloadOperation::onTableRead() {
    uint32_t n = 0;
    const ReloadHeader header = checkReloadedHeader(core_.startDir, dataAreaCapacity(core_.session.storageKB()), n);
    if (header == ReloadHeader::Damaged) {
        // Songs read by a header that lies would replace the list with
        // nonsense: none is read.
        fail({Say::HeaderDamaged});
        core_.removeFile(kReloadTableFile);
        resetProgress();
        return;
    }
    if (n == 0) {
        fail({Say::NoMusicData});
        resetProgress();
        return;
    }
    headerKnown_ = reloadedHeader(core_.startDir, header_);
    readingSongs_ = true;
    core_.view.setProgressStage(ProgressStage::Reloading);
    startRead(kDataAreaAddress, kReloadDataFile, n, false);
}

void ReloadOperation::startParse() {
    // Walking every song, writing the song files and probing them for their
    // estimates takes long on a large clock: the window goes on answering
    // meanwhile, and a stop ends it between two songs.
    startWorker(false, [startDir = core_.startDir, capacity = dataAreaCapacity(core_.session.storageKB()),
                        stop = &cancellation_.flag()](EventSink& events) {
        bool stopped = false;
        ReloadParsed parsed = reloadSongs(startDir, capacity, stop, stopped);
        if (!stopped && parsed.failure == ReloadFailure::None) {
            // Estimated from the staged files, which are the songs' bytes.
            std::vector<Song> staged = parsed.songs;
            for (size_t i = 0; i < staged.size() && i < parsed.staged.size(); ++i)
                std::snprintf(staged[i].workPath, sizeof staged[i].workPath, "%s", parsed.staged[i].c_str());
            parsed.estimates = estimateSongs(staged, startDir, parsed.quality, EstimateSource::WorkPath, stop);
        }
        if (stopped || stop->load()) {
            // Songs read before the stop are no list's: they go, and
            // dat/ is as it was.
            discardStagedSongs(startDir, parsed.staged);
            events.post(JobStopped{StoppedWorker::Read, false});
            return;
        }
        events.post(std::move(parsed));
    });
}

void ReloadOperation::onParsed(const ReloadParsed& given) {
    View& view = core_.view;
    ReloadParsed parsed = given;
    // Only now, with every song read and checked, do the songs take their
    // names in dat/, where a working copy of the list shown may be one.
    if (parsed.failure == ReloadFailure::None && !parsed.songs.empty() &&
        !commitReloadedSongs(core_.startDir, parsed, parsed.file, parsed.errorNumber))
        parsed.failure = ReloadFailure::WriteFailed;
    discardStagedSongs(core_.startDir, parsed.staged);
    if (parsed.failure != ReloadFailure::None) {
        if (parsed.failure == ReloadFailure::WriteFailed) {
            Message m{Say::CannotWriteFile};
            m.file = parsed.file;
            m.errorNumber = parsed.errorNumber;
            fail(m);
        } else {
            fail({parsed.failure == ReloadFailure::HeaderDamaged ? Say::HeaderDamaged : Say::ReloadFailed});
        }
        core_.removeFile(kReloadTableFile);
        core_.removeFile(kReloadDataFile);
        resetProgress();
        return;
    }
    // Songs whose bytes are erased or are no chain of MP3 frames (a download
    // cut short by an earlier version, a damaged clock, a failed read) would
    // reach the next download as songs of size 0 or as noise: they are left
    // out and named.
    Message damaged{Say::SongsDamaged};
    for (uint16_t d : parsed.damaged) damaged.numbers.push_back(d + 1u);
    const auto count = static_cast<uint16_t>(parsed.songs.size());
    if (count == 0) {
        view.setProgressStage(ProgressStage::Idle);
        view.setProgressBar(0);
        fail(damaged);
        resetProgress();
        return;
    }
    std::copy(parsed.songs.begin(), parsed.songs.end(), core_.songs.begin());
    core_.songCount = count;
    core_.quality = parsed.quality;
    // The buttons show the quality the reloaded songs were written at, which
    // the next Download uses.
    view.setQualityButtons(parsed.quality == kQualityBest, parsed.quality == kQualityGood,
                           parsed.quality == kQualityNormal);
    uint32_t total = 0;
    for (uint16_t i = 0; i < count; ++i) {
        core_.songs[i].sizeEstimate = parsed.estimates[i];
        total += parsed.estimates[i];
    }
    core_.totalEstimate = total;
    view.resetLines();
    core_.fillLines(0, count);
    core_.showStatus(total);
    view.setProgressStage(ProgressStage::Idle);
    view.setProgressBar(0);
    keepImageRecord();
    tellEnd({Say::ReloadFinished});
    if (!damaged.numbers.empty()) core_.tell(damaged);
    noteOutcome(OutcomeKind::Finished);
}

// Every byte of the clock's image has just been read: the record of its
// sectors lets the next Download write only what changes (for an unchanged
// list, the header with its new identity), as after a Download of its own.
// Without the read's files nothing is recorded, and the next Download writes
// everything.
void ReloadOperation::keepImageRecord() {
    removeImageRecord(core_.startDir);
    std::vector<uint8_t> image;
    std::vector<uint8_t> data;
    const uint32_t capacity = dataAreaCapacity(core_.session.storageKB());
    if (!readFileHead(core_.path(kReloadTableFile), image, kStorageHeaderBytes) ||
        image.size() != kStorageHeaderBytes || !readFileHead(core_.path(kReloadDataFile), data, capacity))
        return;
    image.insert(image.end(), data.begin(), data.end());
    ImageRecord record;
    if (recordOfStorageImage(image.data(), image.size(), record)) saveImageRecord(core_.startDir, record);
}

extern const OperationEntry kReloadOperation;
const OperationEntry kReloadOperation{
    {Operation::Reload, true, false, true, true, nullptr},
    [](CoreState& core, const Answers& answers, Launch&) { return ReloadOperation::admit(core, answers); },
    [](CoreState& core, uint64_t serial, const Launch&) -> std::unique_ptr<RunningOperation> {
        return std::make_unique<ReloadOperation>(core, serial);
    }};

}  // namespace velmo
