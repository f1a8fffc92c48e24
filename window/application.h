// The application object: owns the QApplication, shows the main window and
// runs the program's one event loop; when the window closes, the program ends.
#pragma once

#include <memory>

#include "folder_lock.h"

class QApplication;
class QString;

class Application {
  public:
    Application(int& argc, char** argv);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Runs the main window until it closes. Returns the program's exit
    // status: 0, or 2 for an argument the window does not take, 1 when the
    // start folder could not be made or is in use.
    int run();

  private:
    // An error box before there is a window, answered before this returns.
    void tellAlone(const QString& caption, const QString& text);

    std::unique_ptr<QApplication> app_;
    velmo::FolderLock folderLock_;
};
