#include "main_window.h"

// The window's events: the controls' and the workers', the timer's, the
// file dialogs, and the close.
#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTimer>
#include <chrono>

#include "about_dialog.h"
#include "admission.h"
#include "bitmapbutton.h"
#include "file_dialog.h"
#include "main_window_internal.h"
#include "songlistbox.h"
#include "translation.h"
#include "presenter.h"
#include "velmo_core.h"

using velmo::N_;
using namespace velmo::window;

void MainWindow::connectControls() {
    // The Delete key in the list does what the Delete button does.
    auto* deleteKey = new QShortcut(QKeySequence(Qt::Key_Delete), list_);
    deleteKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(deleteKey, &QShortcut::activated, delete_, &QPushButton::click);

    connect(download_, &QPushButton::clicked, this, [this] {
        // During a Download or Reload the button reads "Stop".
        enterCore([this] { stopAvailable_ ? static_cast<void>(core_->stop()) : ask(core_->download()); });
    });
    connect(add_, &QPushButton::clicked, this, &MainWindow::onAdd);
    // On every selected song; one selected song takes the single-song handlers.
    connect(delete_, &QPushButton::clicked, this,
            [this] { enterCore([this] { core_->removeSongs(list_->selectedLines()); }); });
    connect(reload_, &QPushButton::clicked, this, [this] { enterCore([this] { ask(core_->reload()); }); });
    connect(down_, &QAbstractButton::clicked, this,
            [this] { enterCore([this] { core_->moveSongsDown(list_->selectedLines()); }); });
    connect(up_, &QAbstractButton::clicked, this,
            [this] { enterCore([this] { core_->moveSongsUp(list_->selectedLines()); }); });
    connect(upgrade_, &QPushButton::clicked, this, [this] { enterCore([this] { ask(core_->upgradeFirmware()); }); });
    connect(good_, &QRadioButton::clicked, this, [this] { enterCore([this] { core_->setQuality(velmo::kQualityGood); }); });
    connect(best_, &QRadioButton::clicked, this, [this] { enterCore([this] { core_->setQuality(velmo::kQualityBest); }); });
    connect(normal_, &QRadioButton::clicked, this, [this] { enterCore([this] { core_->setQuality(velmo::kQualityNormal); }); });
    // Handled once the drop itself has finished, as a posted notification:
    // the drag source is never kept waiting behind a message box.
    connect(
        list_, &velmo::SongListBox::filesDropped, this,
        [this](const QStringList& paths) {
            std::vector<std::string> dropped;
            dropped.reserve(static_cast<size_t>(paths.size()));
            for (const QString& p : paths) dropped.push_back(QFile::encodeName(p).toStdString());
            // A dropped folder stands for its songs, judged as if dropped one by one.
            std::vector<std::string> notes;
            const std::vector<std::string> files = velmo::songFilesOf(dropped, &notes);
            enterCore([this, &files, &notes] {
                inOneBox([this, &files, &notes] {
                    core_->dropSongs(files);
                    queueWalkNotes(notes);
                });
            });
        },
        Qt::QueuedConnection);
    createListActions();
}

void MainWindow::enterCore(const std::function<void()>& handler) {
    handler();
    // An edit is kept for Undo once its handler is over, after its lines changed.
    updateListActions();
    showPrompts();
}

bool MainWindow::event(QEvent* event) {
    if (event->type() == WorkerEvent::eventType()) {
        // Events are taken in the order the workers posted them, and each
        // reaches the core as it comes, whatever box is open.
        velmo::PostedEvent m;
        while (queue_.take(m, std::chrono::milliseconds(0))) core_->handle(m);
        followStopQuestion();
        showPrompts();
        return true;
    }
    return QDialog::event(event);
}

void MainWindow::onTimerTick() { enterCore([this] { core_->tick(); }); }

// ---------------------------------------------------------------------------
// Prompts

void MainWindow::queuePrompt(Prompt prompt) { prompts_.push_back(std::move(prompt)); }

void MainWindow::showPrompts() {
    // The runners answer at once, and an answer may queue the next prompt:
    // one pass takes them all, in order.
    if (showingPrompts_) return;
    showingPrompts_ = true;
    while (openPrompt_ == nullptr && !prompts_.empty()) {
        Prompt prompt = std::move(prompts_.front());
        prompts_.pop_front();
        if (prompt.fileDialog) {
            QFileDialog* dialog = prompt.fileDialog();
            dialog->setWindowModality(isVisible() ? Qt::WindowModal : Qt::ApplicationModal);
            // Without a runner the dialog is open when this returns; with
            // one, it has been answered.
            bool open = !fileDialogRunner_;
            if (open) openPrompt_ = dialog;
            velmo::openFileDialog(dialog, fileDialogRunner_,
                                  [this, open, chosen = std::move(prompt.chosen)](std::vector<std::string> paths) {
                                      chosen(std::move(paths));
                                      if (open) promptAnswered();
                                  });
            continue;
        }
        if (prompt.stopQuestion && (core_->isClosed() || !core_->stopQuestion())) {
            // The operation ended before its turn came: nothing is left to stop.
            stopQuestionQueued_ = false;
            continue;
        }
        const QString text = prompt.text();
        auto* box = new QMessageBox(static_cast<QMessageBox::Icon>(prompt.icon), prompt.caption, text,
                                    static_cast<QMessageBox::StandardButtons>(prompt.buttons), this);
        box->setTextFormat(Qt::PlainText);
        if (!prompt.informative.isEmpty()) box->setInformativeText(prompt.informative);
        // A screen reader reads the text, not only the caption.
        box->setAccessibleDescription(prompt.informative.isEmpty() ? text : text + QLatin1Char('\n') + prompt.informative);
        box->setDefaultButton(static_cast<QMessageBox::StandardButton>(prompt.defaultButton));
        box->setEscapeButton(static_cast<QMessageBox::StandardButton>(prompt.escapeButton));
        // A window of its own takes input while this one's controls are off for a job.
        box->setEnabled(true);
        if (messageBoxRunner_) {
            const int answer = messageBoxRunner_(*box);
            delete box;
            if (prompt.stopQuestion) stopQuestionQueued_ = false;
            if (prompt.answered) prompt.answered(answer);
            continue;
        }
        // Before the window is shown (a failed start) there is no window to be modal to.
        box->setWindowModality(isVisible() ? Qt::WindowModal : Qt::ApplicationModal);
        openPrompt_ = box;
        openIsStopQuestion_ = prompt.stopQuestion;
        const int escape = prompt.escapeButton;
        connect(box, &QMessageBox::finished, this, [this, box, escape, answered = std::move(prompt.answered)] {
            // The button pressed; closed otherwise (the operation it asked
            // about has ended): as Escape.
            QAbstractButton* clicked = box->clickedButton();
            const int answer = clicked != nullptr ? static_cast<int>(box->standardButton(clicked)) : escape;
            box->deleteLater();
            if (openIsStopQuestion_) stopQuestionQueued_ = false;
            openIsStopQuestion_ = false;
            openPrompt_ = nullptr;
            if (answered) answered(answer);
            promptAnswered();
        });
        box->open();
    }
    showingPrompts_ = false;
    if (closeAfterPrompts_ && !promptsPending()) {
        closeAfterPrompts_ = false;
        timer_.stop();
        done(QDialog::Rejected);
    }
}

void MainWindow::promptAnswered() {
    openPrompt_ = nullptr;
    showPrompts();
}

void MainWindow::messageBox(const std::string& text, const std::string& caption, velmo::MessageIcon icon,
                            velmo::MessageButtons buttons, std::function<void(velmo::MessageResult)> then) {
    QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
    switch (icon) {
        case velmo::MessageIcon::None:
            boxIcon = QMessageBox::NoIcon;
            break;
        case velmo::MessageIcon::Error:
            boxIcon = QMessageBox::Critical;
            break;
        case velmo::MessageIcon::Information:
            boxIcon = QMessageBox::Information;
            break;
        case velmo::MessageIcon::Warning:
            boxIcon = QMessageBox::Warning;
            break;
    }
    const bool okCancel = buttons == velmo::MessageButtons::OkCancel;
    Prompt prompt;
    prompt.text = [shown = fromCore(text)] { return shown; };
    // The core gives the captions in English: they are a few words the window translates.
    prompt.caption = translated(caption.c_str());
    prompt.icon = boxIcon;
    prompt.buttons = okCancel ? (QMessageBox::Ok | QMessageBox::Cancel) : QMessageBox::Ok;
    prompt.defaultButton = QMessageBox::Ok;
    prompt.escapeButton = okCancel ? QMessageBox::Cancel : QMessageBox::Ok;
    if (then)
        prompt.answered = [then = std::move(then)](int answer) {
            then(answer == QMessageBox::Ok ? velmo::MessageResult::Ok : velmo::MessageResult::Cancel);
        };
    queuePrompt(std::move(prompt));
}

void MainWindow::ask(std::optional<velmo::Question> question) {
    if (!question) return;
    if (question->wantsPath()) {
        Prompt prompt;
        prompt.fileDialog = [this] {
            auto* dialog = new QFileDialog(this);
            dialog->setAcceptMode(QFileDialog::AcceptOpen);
            dialog->setFileMode(QFileDialog::ExistingFile);
            // The agent program is no firmware: it is left out of the list.
            velmo::setFileType(*dialog, translated(N_("Binary files")),
                               velmo::patternsWithout(velmo::VelmoCore::agentFileName()));
            if (!lastFolder_.isEmpty()) dialog->setDirectory(lastFolder_);
            return dialog;
        };
        prompt.chosen = [this](std::vector<std::string> paths) {
            // A chosen file's folder, so that its neighbours are at hand next
            // time; the process's current folder never changes.
            if (!paths.empty()) lastFolder_ = QFileInfo(QFile::decodeName(paths.front().c_str())).absolutePath();
            ask(core_->answerPath(paths.empty() ? std::string() : paths.front()));
        };
        queuePrompt(std::move(prompt));
        return;
    }
    const velmo::present::Box box = velmo::present::box(*question);
    messageBox(box.text, box.caption, box.icon, box.buttons,
               [this](velmo::MessageResult result) { ask(core_->answer(result == velmo::MessageResult::Ok)); });
    // Every song gone from the clock is not what a stray Enter should do.
    if (question->kind == velmo::QuestionKind::EraseClock) prompts_.back().defaultButton = QMessageBox::Cancel;
    // The cut's question keeps its words; the songs it would take off and
    // shorten are named below them.
    if (question->kind == velmo::QuestionKind::AutoCut && !question->cut.empty())
        prompts_.back().informative = fromCore(velmo::present::autoCutDetail(question->cut));
}

void MainWindow::onAdd() {
    auto* dialog = new QFileDialog(this);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    velmo::setFileType(*dialog, translated(N_("Music files")), velmo::songFilePatterns());
    openSongDialog(dialog, [this](std::vector<std::string> paths) {
        if (!paths.empty()) addFiles(paths);
    });
}

void MainWindow::onAddFolder() {
    // Like the Add button: not while a job runs, which has the button disabled.
    if (core_->isClosed() || !add_->isEnabled() || promptsPending()) return;
    auto* dialog = new QFileDialog(this, translated(kAddFolderCaption));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    // The folder's songs, in name order, as if chosen one by one.
    openSongDialog(dialog, [this](std::vector<std::string> paths) {
        if (!paths.empty()) addFiles({paths.front()});
    });
}

void MainWindow::addFiles(const std::vector<std::string>& paths) {
    if (core_->isClosed()) return;
    // A folder stands for its songs: the core then judges them, limits and
    // messages included, exactly as the same files chosen one by one.
    std::vector<std::string> notes;
    const std::vector<std::string> files = velmo::songFilesOf(paths, &notes);
    enterCore([this, &files, &notes] {
        inOneBox([this, &files, &notes] {
            core_->addSongs(files);
            queueWalkNotes(notes);
        });
    });
}

void MainWindow::queueWalkNotes(const std::vector<std::string>& notes) {
    // A folder walked only in part says so: songs left out are not silent.
    for (const std::string& text : notes)
        messageBox(text, "Warning", velmo::MessageIcon::Warning, velmo::MessageButtons::Ok);
}

void MainWindow::inOneBox(const std::function<void()>& edit) {
    const size_t before = prompts_.size();
    edit();
    if (prompts_.size() - before < 2) return;
    // Only boxes that merely tell are joined; one that asks stays itself.
    for (size_t i = before; i < prompts_.size(); ++i) {
        const Prompt& p = prompts_[i];
        if (p.fileDialog || p.stopQuestion || p.answered || p.buttons != QMessageBox::Ok) return;
    }
    // The gravest box gives the whole its caption and icon.
    const auto grade = [](int icon) { return icon == QMessageBox::Question ? 0 : icon; };
    Prompt one = prompts_[before];
    QStringList texts;
    for (size_t i = before; i < prompts_.size(); ++i) {
        const Prompt& p = prompts_[i];
        texts << p.text();
        if (grade(p.icon) > grade(one.icon)) {
            one.icon = p.icon;
            one.caption = p.caption;
        }
    }
    one.text = [joined = texts.join(QLatin1Char('\n'))] { return joined; };
    prompts_.erase(prompts_.begin() + static_cast<std::ptrdiff_t>(before), prompts_.end());
    prompts_.push_back(std::move(one));
}

void MainWindow::askToStop() {
    if (stopQuestionQueued_) return;
    stopQuestionQueued_ = true;
    Prompt prompt;
    prompt.stopQuestion = true;
    // Worded when it is shown, from what stopping would leave then.
    prompt.text = [this] {
        const std::optional<velmo::Question> question = core_->stopQuestion();
        return question ? fromCore(velmo::present::box(*question).text) : QString();
    };
    prompt.caption = windowTitle();
    prompt.icon = QMessageBox::Question;
    prompt.buttons = QMessageBox::Yes | QMessageBox::No;
    // Escape pressed once more, by the same habit, keeps the job running.
    prompt.defaultButton = QMessageBox::No;
    prompt.escapeButton = QMessageBox::No;
    prompt.answered = [this](int answer) {
        // What the answer leads to is decided now: the operation may have
        // ended meanwhile, and then its own end has been told.
        if (answer != QMessageBox::Yes || core_->isClosed() || !core_->stopQuestion()) return;
        closeAfterStop_ = true;
        core_->stop();
    };
    queuePrompt(std::move(prompt));
    showPrompts();
}

void MainWindow::followStopQuestion() {
    if (!openIsStopQuestion_ || openPrompt_ == nullptr) return;
    auto* box = qobject_cast<QMessageBox*>(openPrompt_.data());
    if (box == nullptr) return;
    const std::optional<velmo::Question> question = core_->isClosed() ? std::nullopt : core_->stopQuestion();
    if (!question) {
        // Nothing is left to stop: the question goes, and the end is told.
        box->done(QMessageBox::No);
        return;
    }
    const QString text = fromCore(velmo::present::box(*question).text);
    if (box->text() == text) return;
    box->setText(text);
    box->setAccessibleDescription(text);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (closeAfterStop_ || closeAfterPrompts_) {
        // Already going: at the stopped operation's end, or once its last
        // box is answered.
        event->ignore();
        return;
    }
    // A Download or Reload is not dropped on a stray Escape or close: the
    // user is asked first, and a stopped one ends with its own message,
    // which says what the clock holds, before the window goes.
    if (!core_->isClosed() && core_->stopQuestion()) {
        event->ignore();
        askToStop();
        return;
    }
    // A firmware write is never cut short: the core closes the window once
    // the firmware has been verified.
    if (!core_->isClosed() && !core_->mayClose()) {
        event->ignore();
        return;
    }
    // The close handler stops and joins any worker (each ends within one
    // block or chunk), saves the list and removes the working files; only
    // then does the window go, once what it told has been read.
    if (!core_->isClosed()) {
        rememberSize();
        core_->close();
    }
    showPrompts();
    if (promptsPending()) {
        closeAfterPrompts_ = true;
        event->ignore();
        return;
    }
    timer_.stop();
    setResult(QDialog::Rejected);
    event->accept();
}

void MainWindow::reject() { close(); }

void MainWindow::accept() { close(); }

void MainWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // A main window does not go on a stray Escape; during a Download or
        // Reload, Escape asks to stop it, as the close does.
        event->accept();
        if (!core_->isClosed() && core_->stopQuestion()) askToStop();
        return;
    }
    // F1 normally arrives as the About entry's shortcut; this catches it
    // where no shortcut is dispatched.
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        event->accept();
        showAboutBox();
        return;
    }
    QDialog::keyPressEvent(event);
}

void MainWindow::showAboutBox() {
    if (!isEnabled() || core_->isClosed() || core_->operationRunning() || promptsPending()) return;
    auto* about = new AboutDialog(this);
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->open();
}
