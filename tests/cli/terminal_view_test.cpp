// The terminal's progress line as the core drives it at the end of a job:
// whatever order the core resets the stage and the bar in around the end
// message, nothing is drawn below that message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "presenter.h"
#include "terminal_view.h"

using namespace velmo;
using namespace velmo::cli;

namespace {

// What a view printed on its "standard error", as a terminal would get it.
class Captured {
  public:
    Captured() : file_(open_memstream(&buffer_, &size_)) {}
    ~Captured() {
        if (file_ != nullptr) std::fclose(file_);
        std::free(buffer_);
    }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;
    std::FILE* file() { return file_; }
    std::string text() {
        std::fflush(file_);
        return std::string(buffer_, size_);
    }

  private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    std::FILE* file_;
};

// One step the core takes on the view.
struct Step {
    enum Kind { Stage, Bar, End } kind;
    ProgressStage stage = ProgressStage::Idle;
    int percent = 0;
};

Step stage(ProgressStage s) { return {Step::Stage, s, 0}; }
Step bar(int percent) { return {Step::Bar, ProgressStage::Idle, percent}; }
Step end() { return {Step::End, ProgressStage::Idle, 0}; }

TEST(TerminalViewTest, NothingIsDrawnAfterTheEndMessage) {
    const struct {
        const char* order;
        std::vector<Step> steps;
    } rows[] = {
        // A failure told mid-write, then the reset: the stage first, the bar after it.
        {"end, idle, bar 0", {stage(ProgressStage::Downloading), bar(40), bar(57), end(), stage(ProgressStage::Idle), bar(0)}},
        // A job that ends: the bar to 0, the end, the reset.
        {"bar 0, end, idle, bar 0", {stage(ProgressStage::Erasing), bar(60), bar(100), bar(0), end(), stage(ProgressStage::Idle), bar(0)}},
        // The clock lost at the agent's start: the stage, the end, the bar.
        {"idle, end, bar 0", {stage(ProgressStage::Converting), bar(30), stage(ProgressStage::Idle), end(), bar(0)}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.order);
        Captured err;
        TerminalView view(QuestionPolicy::Cancel, err.file(), true);
        int reached = 0;
        for (const Step& step : row.steps) {
            if (step.kind == Step::Stage) view.setProgressStage(step.stage);
            if (step.kind == Step::Bar) view.setProgressBar(step.percent);
            if (step.kind == Step::End) view.tell(Message{Say::EraseFinished});
            if (step.kind == Step::Bar) reached = std::max(reached, step.percent);
        }
        const std::string out = err.text();
        const std::string endText = TerminalView::oneLine(present::box(Message{Say::EraseFinished}, "velmo-cli").text);
        const size_t told = out.find(endText);
        ASSERT_NE(std::string::npos, told) << out;
        // The end message is the last line, on a line of its own.
        EXPECT_EQ(out.size(), out.find('\n', told) + 1) << out;
        const size_t lineStart = out.rfind('\n', told);
        ASSERT_NE(std::string::npos, lineStart) << out;
        EXPECT_EQ(std::string::npos, out.find('\r', lineStart)) << out;
        // The last bar drawn before it shows where the job got to, not a bar set back to 0.
        const std::string before = out.substr(0, lineStart);
        const std::string lastDrawn = before.substr(before.rfind('\r'));
        EXPECT_NE(std::string::npos, lastDrawn.find(" " + std::to_string(reached) + "%")) << out;
        EXPECT_EQ(std::string::npos, lastDrawn.find("  0%")) << out;
    }
}

}  // namespace
