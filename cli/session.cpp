#include "session.h"

#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <filesystem>

#include "json_text.h"
#include "terminal_text.h"

namespace velmo::cli {

namespace fs = std::filesystem;


void note(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char text[4096];
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Every note tells why a command is refused or fails.
    if (jsonMessages())
        writeJsonMessage(stderr, text, nullptr, true, "");
    else
        std::fprintf(stderr, "%s: %s\n", kProgramName, text);
}

QuestionPolicy questionPolicy(const Options& options) {
    if (options.yes) return QuestionPolicy::AssumeYes;
    // A program reading JSON lines cannot answer a prompt.
    if (options.json) return QuestionPolicy::Cancel;
    return ::isatty(STDIN_FILENO) ? QuestionPolicy::Ask : QuestionPolicy::Cancel;
}

// The name `quality` takes on the command line; null for another code.
json qualityJson(uint16_t code) {
    switch (code) {
        case kQualityBest:
            return "best";
        case kQualityGood:
            return "good";
        case kQualityNormal:
            return "normal";
        default:
            return nullptr;
    }
}

// The status line's two facts as numbers: the percentage of the capacity
// the total fills (as the status line computes it) and whether that is full.
void addSpaceUsage(json& out, uint32_t total, uint32_t cap) {
    const double usage = static_cast<double>(total) * 100.0 / static_cast<double>(cap);
    // A capacity of 0 (no usable storage) is full whatever the total.
    out["spaceUsage"] = std::isfinite(usage) ? usage : 100.0;
    out["storageFull"] = !std::isfinite(usage) || usage >= 100.0;
}

std::string qualityName(uint16_t code) {
    switch (code) {
        case kQualityBest:
            return tr_("Best");
        case kQualityGood:
            return tr_("Good");
        case kQualityNormal:
            return tr_("Normal");
        default:
            return format(tr_("code %u"), code);
    }
}

std::string trimLeft(const std::string& text) {
    const size_t at = text.find_first_not_of(' ');
    return at == std::string::npos ? std::string() : text.substr(at);
}

// Names from files and the clock may hold any bytes: jsonText escapes what
// is not UTF-8 so that it can be turned back into the same bytes.
void printJson(const json& value) { std::printf("%s\n", jsonText(value, 2).c_str()); }


void printLines(const std::vector<std::string>& lines) {
    for (size_t i = 0; i < lines.size(); ++i) std::printf("%3zu  %s\n", i + 1, terminalText(lines[i]).c_str());
}

void printSetting(const Options& options, const char* field, bool value, const char* line) {
    if (options.json)
        printJson(json{{"format", kJsonFormat}, {field, value}});
    else
        std::printf("%s", line);
}

// The exit status of a command that a signal stopped: 128 + the signal, as
// the shell reports a program that the signal ended.
int stoppedStatus() { return 128 + stopSignal(); }

// The exit status of an operation of the core, from how it ended.
int exitStatus(const Outcome& outcome) {
    switch (outcome.kind) {
        case OutcomeKind::Finished:
            return kExitOk;
        case OutcomeKind::Incomplete:
            return kExitIncomplete;
        case OutcomeKind::Stopped:
            // Only a signal stops an operation here.
            return stopSignal() != 0 ? stoppedStatus() : kExitFailed;
        case OutcomeKind::Refused:
        case OutcomeKind::Failed:
            break;
    }
    return kExitFailed;
}

// Names, one line each, the songs of a finished conversion that are not
// whole in the image (without data, cut, or damaged): scripts find them as
// error lines. The names are files' names, escaped before they reach the terminal.
void noteLeftOff(const Outcome& outcome) {
    const LeftOff& off = outcome.leftOff;
    for (size_t k = 0; k < off.unconverted.size(); ++k) {
        const std::string name = terminalText(off.unconverted[k]);
        const int cause = k < off.causes.size() ? off.causes[k] : 0;
        if (cause == 0)
            note(tr_("%s could not be converted; it has no data"), name.c_str());
        else
            note(tr_("%s could not be converted (%s); it has no data"), name.c_str(),
                 present::causeText(cause).c_str());
    }
    for (const std::string& name : off.didNotFit)
        note(tr_("%s did not fit on the clock and is not on it"), terminalText(name).c_str());
    for (const std::string& name : off.cut.dropped)
        note(tr_("%s was taken off the list to fit the clock"), terminalText(name).c_str());
    if (!off.cut.shortened.empty())
        note(tr_("%s was shortened to %s to fit the clock"), terminalText(off.cut.shortened).c_str(),
             present::formatLength(off.cut.shortenedSeconds).c_str());
    for (const DamagedSong& song : off.damaged)
        // TRANSLATORS: the song's name, the length its audio really has ("1:00"), the length its file announced.
        note(tr_("%s holds only %s of the %s its file announced: the file is damaged"), terminalText(song.name).c_str(),
             present::formatLength(song.seconds).c_str(), present::formatLength(song.announcedSeconds).c_str());
}

bool Session::startWithClock(bool changesList) {
    core.start();
    return !core.isClosed() && (!changesList || editable());
}

}  // namespace velmo::cli
