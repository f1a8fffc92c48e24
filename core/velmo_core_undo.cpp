// Undo of the song list's edits: each Add, Drop, Delete, Clear List, Up and
// Down keeps the list as it was before it, and Undo puts it back.
//
// A Delete removes the song's working copy, and for a song a Reload brought
// that copy is all there is of it (its source is the copy). So while an edit
// can still be undone, the copies it took out are moved into kUndoHoldDir
// rather than removed, and moved back with their songs; they go for good
// when their step falls off the history or the history ends. The converted
// bytes in the conversion cache go as before: a held copy comes back with a
// new change time, which no cache entry matches, so the song is converted
// again rather than taken from a stale entry.
#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "fileio.h"
#include "songlist.h"
#include "velmo_core.h"

namespace velmo {

namespace {

// Two lists alike in every byte their song table records would hold.
bool sameList(const std::vector<Song>& a, const Song* b, uint16_t count) {
    if (a.size() != count) return false;
    std::array<uint8_t, kSongRecordBytes> left{};
    std::array<uint8_t, kSongRecordBytes> right{};
    for (uint16_t i = 0; i < count; ++i) {
        encodeSongRecord(a[i], left.data());
        encodeSongRecord(b[i], right.data());
        if (left != right) return false;
    }
    return true;
}

}  // namespace

VelmoCore::UndoScope::UndoScope(VelmoCore& core, std::vector<int> selection)
    : core_(core), outermost_(core.recording_ == nullptr) {
    if (!outermost_) return;
    const CoreState& state = core.state_;
    step_.songs.assign(state.songs.begin(), state.songs.begin() + state.songCount);
    step_.quality = state.quality;
    step_.totalEstimate = state.totalEstimate;
    step_.selection = std::move(selection);
    core.recording_ = &step_;
}

VelmoCore::UndoScope::~UndoScope() {
    if (!outermost_) return;
    core_.recording_ = nullptr;
    core_.keepUndoStep(std::move(step_));
}

void VelmoCore::keepUndoStep(UndoStep step) {
    // An edit refused or with nothing to act on is no step: Undo would seem to do nothing.
    if (step.held.empty() && sameList(step.songs, state_.songs.data(), state_.songCount)) return;
    undoSteps_.push_back(std::move(step));
    if (undoSteps_.size() <= kUndoSteps) return;
    forgetHeldCopies(undoSteps_.front());
    undoSteps_.pop_front();
}

void VelmoCore::dropWorkingCopy(const std::string& workPath) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string from = state_.path(workPath);
    // Only a copy that is there is held: one never made is made by the next
    // Download from the song's source, as before the edit.
    if (recording_ != nullptr && !folderReadOnly_ && fs::exists(fs::symlink_status(from, ec)) &&
        makeOwnFolder(state_.path(kUndoHoldDir))) {
        const std::string heldAs = std::string(kUndoHoldDir) + "/" + std::to_string(nextHeld_++);
        fs::rename(from, state_.path(heldAs), ec);
        if (!ec) {
            recording_->held.push_back({workPath, heldAs});
            return;
        }
    }
    state_.removeFile(workPath);
}

void VelmoCore::forgetHeldCopies(const UndoStep& step) const {
    for (const UndoStep::Held& h : step.held) state_.removeFile(h.heldAs);
}

void VelmoCore::forgetUndoSteps() {
    undoSteps_.clear();
    if (folderReadOnly_) return;
    // Also what a run that ended without its close left there.
    std::error_code ec;
    std::filesystem::remove_all(state_.path(kUndoHoldDir), ec);
}

void VelmoCore::addUndoSongKeys(std::set<std::string>& keys) const {
    for (const UndoStep& step : undoSteps_)
        for (const Song& song : step.songs) keys.insert(factsKey(song));
}

void VelmoCore::undo() {
    if (running_ || closed_ || undoSteps_.empty()) return;
    namespace fs = std::filesystem;
    UndoStep step = std::move(undoSteps_.back());
    undoSteps_.pop_back();

    // The songs the edit brought leave with their working copies, as a
    // Delete takes them; a copy a song of the list before it names stays.
    std::set<std::string> comingBack;
    for (const Song& song : step.songs) comingBack.insert(fieldText(song.workPath));
    // The songs the list keeps keep their estimates as they are now: they
    // went through every quality change since, which a rescale of the
    // step's estimates would only approximate.
    std::map<std::string, uint32_t> estimatesNow;
    for (uint16_t i = 0; i < state_.songCount; ++i) {
        const Song& song = state_.songs[i];
        if (comingBack.count(fieldText(song.workPath)) == 0) state_.removeFile(fieldText(song.workPath));
        estimatesNow.emplace(factsKey(song), song.sizeEstimate);
    }

    const uint16_t count = static_cast<uint16_t>(step.songs.size());
    std::copy(step.songs.begin(), step.songs.end(), state_.songs.begin());
    state_.songCount = count;
    state_.totalEstimate = step.totalEstimate;
    if (step.quality != state_.quality) {
        // The estimates follow the quality in force, as the quality button
        // would have rescaled them had the songs been in the list.
        state_.totalEstimate = 0;
        for (uint16_t i = 0; i < count; ++i) {
            Song& song = state_.songs[i];
            const auto now = estimatesNow.find(factsKey(song));
            if (now != estimatesNow.end())
                song.sizeEstimate = now->second;
            else
                rescaleEstimates(&song, 1, state_.quality, step.quality);
            state_.totalEstimate += song.sizeEstimate;
        }
    }

    std::error_code ec;
    for (const UndoStep::Held& h : step.held) fs::rename(state_.path(h.heldAs), state_.path(h.workPath), ec);
    for (uint16_t i = 0; i < count; ++i) {
        Song& song = state_.songs[i];
        const std::string work = state_.path(fieldText(song.workPath));
        const std::string source = state_.path(fieldText(song.sourcePath));
        // A copy lost all the same (removed by hand, or not held) is made
        // again from the song's source; a song that is its own copy has
        // nothing to make it from, and the next Download says it cannot read it.
        if (song.copyPending == 0 && !fs::exists(work, ec) &&
            fs::path(work).lexically_normal() != fs::path(source).lexically_normal())
            song.copyPending = 1;
    }

    state_.view.resetLines();
    state_.fillLines(0, count);
    std::vector<int> selection;
    for (int line : step.selection)
        if (line >= 0 && line < count) selection.push_back(line);
    state_.view.selectLines(selection);
    tidyAfterRemoval();
}

}  // namespace velmo
