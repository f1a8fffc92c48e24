// What a Download and the conversion alone share: the estimates made again
// from the songs' files (on a worker), the conversion of a copy of the list,
// and the end messages of that conversion.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "image_handover.h"
#include "operation.h"
#include "song_progress.h"
#include "songrecord.h"
#include "storage_layout.h"

namespace velmo {

constexpr const char* kConvertFailedText = "Music files converted error !";

class ConvertingOperation : public RunningOperation {
  public:
    using RunningOperation::RunningOperation;
    // What the conversion did to each song, from whichever event ends it.
    void keepResults(const Event& event) override;

  protected:
    // Copies the list's first `count` songs (already cut to fit, when they
    // had to be) and estimates them again from their sources on a worker;
    // onEstimates follows with the new total.
    // `checkFiles`: every song's file is also checked readable (the working
    // copy once it is made, else the source), for a Download that must not
    // erase the clock for songs it cannot read.
    void startEstimates(const std::vector<Song>& songs, bool checkFiles);
    virtual void onEstimates(uint32_t total, const std::vector<UnreadableSong>& unreadable) = 0;
    // The conversion of the copy on its own worker; `handOver` non-null when
    // a write takes the image as it is made; `identity` goes into the
    // image's header (a Download's own, zero for none).
    void startConversion(ImageHandOver* handOver, const ImageIdentity& identity = {});
    // The events of the estimates and the conversion, common to both. What
    // the conversion did to each song is kept by keepResults, which every
    // event passes first, whatever ends it.
    void on(const EstimatesDone& e);
    void on(const EncodeProgress& e);
    // Where the conversion is: the song begun last, the songs placed.
    void on(const SongStarted& e);
    void on(const SongPlaced& e);
    // How far the conversion is, in percent (from the songs placed so far
    // and the encoder's own progress). The conversion alone shows it on its
    // bar; a Download makes it a part of its own.
    virtual void onConversionPercent(int percent) { showBar(percent); }
    // The operation's one bar: it never goes back while the operation runs,
    // and the time left follows it.
    void showBar(int percent);
    int barShown() const { return barShown_; }
    // The songs' detail beside the progress caption; null before the
    // conversion starts.
    SongProgress* songProgress() { return songProgress_.get(); }

  private:
    int barShown_ = 1;

  protected:
    void on(const ConvertNotice& e);
    void on(const ConvertDone& e);
    void on(const ConvertFailed& e);
    void on(const ConvertAborted& e);
    // Each song's real size and whether it is on the clock, for the list.
    void keepSongFates() const;
    // The conversion's end, for the operation's own steps.
    virtual void onConversionEnded() {}
    // A conversion that ended without an image, with what to tell: told at
    // once, unless the operation knows more to say once its other workers end.
    virtual void conversionFailed(const Message& m);
    // True when the conversion left songs that keep no data: could not be
    // converted, or did not fit once their real sizes were known.
    bool songsLeftOff() const {
        return !fate_.unconverted.empty() || !fate_.didNotFit.empty() || !cutMade().empty() || !damaged().empty();
    }
    // What the auto cut did, as the conversion found it: the song it was to
    // shorten is named only when its audio went on past its limit (the
    // estimates before the conversion may be far off), with the length it
    // keeps on the clock.
    CutSongs cutMade() const;
    // The songs taken whose audio ended well before the length their files
    // announced: the conversion's real size is the truth, the estimate only
    // what the file's headers said.
    std::vector<DamagedSong> damaged() const;
    // Every song left off, by name, the auto cut's and the damaged included.
    LeftOff leftOff() const;
    // The operation's end once its image is complete: Finished, or
    // Incomplete naming the songs left off, with `message` what was said.
    void noteImageOutcome(const Message& message);
    // The list (core_.songs) takes what the conversion did to its songs, as
    // its end event said: working copies made, where each song's data lies.
    // On the user-interface thread, once the conversion has ended.
    void applyPlacements();
    // What the conversion did to song i; null before its end event.
    const SongPlacement* placement(size_t i) const;

    std::vector<Song> songs_;  // the operation's copy of the list
    uint32_t total_ = 0;
    ConvertDone fate_;  // what the conversion reported of each song
    CutSongs cut_;      // what the auto cut did to the list before the start

  private:
    std::vector<std::string> namesOf(const std::vector<uint16_t>& positions) const;
    // damaged(), each with its place in songs_.
    std::vector<std::pair<size_t, DamagedSong>> damagedAt() const;

    std::vector<SongPlacement> placements_;  // from the conversion's end event, whatever it was
    std::unique_ptr<SongProgress> songProgress_;
};

// The auto cut of songs[0..count) to the clock's capacity, as a Download
// makes it: by each song's real size where the conversion cache holds its
// whole conversion at the list's quality (so that no song that fits is
// dropped), by its estimate otherwise. `cut` true when the walk reached the
// capacity; `songs` what that did.
struct AutoCut {
    bool cut = false;
    CutSongs songs;
};
AutoCut autoCut(const CoreState& core, Song* songs, uint16_t& count);

// Whether a song whose file announced `announcedSeconds` and whose audio
// gave `seconds` ended early: short by more than kDamagedShortfallSeconds and
// by more than kDamagedShortfallShare of the announced length. Estimates are
// within 2 % of the real size, and the encoder's padding is a fraction of a
// second, so neither ever passes both.
constexpr double kDamagedShortfallSeconds = 1.0;
constexpr double kDamagedShortfallShare = 0.03;
bool audioEndedEarly(double seconds, double announcedSeconds);

// The cause of a failed write for people: a full disk named as such (with the
// folder on it, when given), else the system's text for `errorNumber`.
std::string writeErrorText(int errorNumber, const std::string& folder = {});

}  // namespace velmo
