// What makes velmo-cli behave as a Linux tool beside the window: the start
// folder it takes without --dir, the command nearest to a mistyped one, and
// the lines that the option commands and `status` print of the options.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"

namespace velmo::cli {

// An installed velmo-cli (its private folder, lib/velmo/ beside bin/,
// exists) and a build tree's (build/bin/, which has none).
bool runsInstalled();

// The start folder without --dir. An installed velmo-cli uses the folder the
// menu's window keeps its list in, the user's data folder, made when missing,
// so that both see one list; a build tree's uses the current folder.
// False with `error` set when the data folder cannot be made.
bool defaultStartFolder(std::string& folder, std::string& error);

// The command of `commands` that `typed` most likely meant: one letter
// wrong, missing, extra or two swapped (two such slips in a word of more
// than five letters), or the start of only that command. Empty when none is
// that near.
std::string nearestCommand(const std::string& typed, const std::vector<std::string>& commands);

// What was wrong with a command line, in the words of its command. CLI11's
// own texts ("Could not convert: N = x") name its internals; the validators
// made here check the words before CLI11 converts them and keep the reason,
// and text() words what CLI11 found itself.
class LineProblems {
  public:
    // A song's position for `command` (up, down): digits only; 0 and a
    // position past the list are refused later, with the list's length.
    CLI::Validator position(const std::string& command);
    // One of `words` (a phrase such as "best, good or normal" says them) for
    // the `what` of `command`.
    CLI::Validator choice(const std::string& command, const std::string& what, std::vector<std::string> words,
                          const std::string& phrase);
    // A whole number from `low` to `high` for the option `name`.
    CLI::Validator wholeNumber(const std::string& name, unsigned low, unsigned high);
    // An existing folder for the option `name`.
    CLI::Validator folder(const std::string& name);
    // Any check of the words: `check` gives the reason, empty when the word is right.
    CLI::Validator custom(std::function<std::string(const std::string&)> check);

    // The line that says what was wrong, without the program's name.
    std::string text(const CLI::App& app, const CLI::ParseError& error, int argc, char** argv) const;

  private:
    CLI::Validator keep(std::function<std::string(const std::string&)> check);
    // Shared with the validators, which CLI11 copies.
    std::shared_ptr<std::function<std::string()>> first_ = std::make_shared<std::function<std::string()>>();
};

// The line of each option, translated, with its newline.
const char* volumeLine(bool even);
const char* namesLine(bool fromTags);
const char* verifyLine(bool on);

const char* reloadCheckLine(bool twice);

// "on" or "off": the folder's "Verify after Download" option, kept for the
// downloads from now on (the window's context menu sets the same); empty:
// print which is in force.
int runVerify(const Options& options, const std::string& how);

}  // namespace velmo::cli
