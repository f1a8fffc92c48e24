#include "tool_options.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "fileio.h"
#include "install_paths.h"
#include "session.h"
#include "terminal_text.h"
#include "translation.h"

namespace velmo::cli {

namespace {

namespace fs = std::filesystem;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Letters changed, left out, added, or two neighbours swapped: the slips a
// hand makes on a keyboard, each counted once.
size_t slips(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t changed = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + changed});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

bool runsInstalled() {
    const std::string programs = executableFolder();
    std::error_code ec;
    return !programs.empty() && fs::is_directory(installedPrivateFolder(programs), ec);
}

bool defaultStartFolder(std::string& folder, std::string& error) {
    if (!runsInstalled()) {
        folder = ".";
        return true;
    }
    // As the window started from the menu chooses it.
    return makeUserDataFolder(folder, error);
}

std::string nearestCommand(const std::string& typed, const std::vector<std::string>& commands) {
    if (typed.empty()) return {};
    const std::string word = lower(typed);
    const size_t allowed = word.size() > 5 ? 2 : 1;
    std::string nearest;
    size_t best = allowed + 1;
    std::vector<std::string> startingWith;
    for (const std::string& command : commands) {
        if (command.compare(0, word.size(), word) == 0) startingWith.push_back(command);
        const size_t n = slips(word, command);
        if (n < best) {
            best = n;
            nearest = command;
        }
    }
    if (!nearest.empty()) return nearest;
    return startingWith.size() == 1 ? startingWith.front() : std::string();
}

CLI::Validator LineProblems::keep(std::function<std::string(const std::string&)> check) {
    return CLI::Validator(
        [first = first_, check = std::move(check)](std::string& word) {
            std::string why = check(word);
            // The first word that is wrong is the one a person corrects first.
            // Its reason is worded again when told: --json tells it in English.
            if (!why.empty() && !*first) *first = [check, word] { return check(word); };
            return why;
        },
        "");
}

CLI::Validator LineProblems::custom(std::function<std::string(const std::string&)> check) {
    return keep(std::move(check));
}

CLI::Validator LineProblems::position(const std::string& command) {
    return keep([command](const std::string& word) {
        const bool digits = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
            return c >= '0' && c <= '9';
        });
        return digits ? std::string()
                      : format(tr_("%s: N must be a song's position, a whole number from 1; got %s"),
                               command.c_str(), terminalText(word).c_str());
    });
}

CLI::Validator LineProblems::choice(const std::string& command, const std::string& what,
                                    std::vector<std::string> words, const std::string& phrase) {
    std::string listed;
    for (const std::string& w : words) listed += (listed.empty() ? "{" : ",") + w;
    CLI::Validator v = keep([command, what, words, phrase](const std::string& word) {
        if (std::find(words.begin(), words.end(), word) != words.end()) return std::string();
        // TRANSLATORS: the command, the word it takes ("QUALITY"), the words allowed ("best, good or normal"), the word given.
        return format(tr_("%s: %s must be %s; got %s"), command.c_str(), what.c_str(), phrase.c_str(),
                      terminalText(word).c_str());
    });
    // The help shows the words, as CLI11's own check of a member does.
    v.description(listed + "}");
    return v;
}

CLI::Validator LineProblems::wholeNumber(const std::string& name, unsigned low, unsigned high) {
    CLI::Validator v = keep([name, low, high](const std::string& word) {
        const bool digits = !word.empty() && word.size() <= 9 && std::all_of(word.begin(), word.end(), [](char c) {
            return c >= '0' && c <= '9';
        });
        const unsigned long value = digits ? std::stoul(word) : 0;
        if (digits && value >= low && value <= high) return std::string();
        return format(tr_("%s must be a whole number from %u to %u; got %s"), name.c_str(), low, high,
                      terminalText(word).c_str());
    });
    v.description("[" + std::to_string(low) + " - " + std::to_string(high) + "]");
    return v;
}

CLI::Validator LineProblems::folder(const std::string& name) {
    return keep([name](const std::string& word) {
        std::error_code ec;
        if (fs::is_directory(word, ec)) return std::string();
        return format(tr_("%s: there is no folder %s"), name.c_str(), terminalText(word).c_str());
    });
}

std::string LineProblems::text(const CLI::App& app, const CLI::ParseError& error, int argc, char** argv) const {
    if (*first_) return (*first_)();
    // The command the line names, when the parse got that far.
    const CLI::App* command = nullptr;
    for (const CLI::App* sub : app.get_subcommands()) command = sub;
    const std::string name = command != nullptr ? command->get_name() : std::string(kProgramName);
    const std::string what = error.what();
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && command != nullptr) {
        for (const CLI::Option* option : command->get_options())
            if (option->get_required() && option->count() == 0)
                // TRANSLATORS: the command, the word it lacks ("N", "FILE"), the command again.
                return format(tr_("%s: %s is missing (velmo-cli help %s says what it takes)"), name.c_str(),
                              option->get_name().c_str(), name.c_str());
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        std::string extra;
        const std::vector<std::string> left = (command != nullptr ? command : &app)->remaining();
        for (const std::string& word : left) extra += (extra.empty() ? "" : " ") + terminalText(word);
        if (extra.empty() && what.find(": ") != std::string::npos) extra = terminalText(what.substr(what.find(": ") + 2));
        if (command == nullptr)
            return format(tr_("%s was not expected (velmo-cli --help says what it takes)"), extra.c_str());
        return format(tr_("%s: %s was not expected (velmo-cli help %s says what it takes)"), name.c_str(),
                      extra.c_str(), name.c_str());
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
        const size_t at = what.find(" excludes ");
        if (at != std::string::npos)
            return format(tr_("%s: %s and %s cannot be given together"), name.c_str(), what.substr(0, at).c_str(),
                          what.substr(at + 10).c_str());
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        // An option that takes a value ended the line.
        const std::string last = argc > 1 ? argv[argc - 1] : "";
        if (!last.empty() && last[0] == '-') return format(tr_("%s needs a value after it"), terminalText(last).c_str());
    }
    return terminalText(what);
}

const char* volumeLine(bool even) { return even ? tr_("Volume: even\n") : tr_("Volume: as-is\n"); }

const char* namesLine(bool fromTags) { return fromTags ? tr_("Names from Tags: on\n") : tr_("Names from Tags: off\n"); }

const char* verifyLine(bool on) {
    return on ? tr_("Verify after Download: on\n") : tr_("Verify after Download: off\n");
}

const char* reloadCheckLine(bool twice) {
    return twice ? tr_("Check Reload by reading twice: on\n") : tr_("Check Reload by reading twice: off\n");
}

int runVerify(const Options& options, const std::string& how) {
    if (!how.empty() && how != "on" && how != "off") {
        note("%s", tr_("verify must be on or off"));
        return kExitUsage;
    }
    Session s(options, how.empty() ? FolderAccess::Shared : FolderAccess::Exclusive);
    if (!s.locked()) return kExitFailed;
    if (!s.startOffline()) return kExitFailed;
    if (!how.empty() && !s.core.optionsSavable()) return kExitFailed;
    if (!how.empty()) s.core.setVerifyAfterDownload(how == "on");
    printSetting(options, "verifyAfterDownload", s.core.verifyAfterDownload(),
                 verifyLine(s.core.verifyAfterDownload()));
    return s.finish(kExitOk);
}

}  // namespace velmo::cli
