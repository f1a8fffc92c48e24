// velmo: the Zentro song manager's window.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "application.h"
#include "fileio.h"
#include "install_paths.h"
#include "start_options.h"
#include "translation.h"
#include "velmo_build.h"

int main(int argc, char** argv) {
    velmo::initTranslations(velmo::localeFolder(velmo::executableFolder()));
    // --version and --help answer before Qt starts, so they work without a
    // display (a package check, a terminal over ssh).
    const velmo::StartOptions early = velmo::parseStartOptions(std::vector<std::string>(argv + 1, argv + argc), true);
    if (early.action == velmo::StartOptions::Action::Version) {
        std::printf("velmo %s\n", velmo::kVelmoVersion);
        return 0;
    }
    if (early.action == velmo::StartOptions::Action::Help) {
        std::printf("%s", velmo::startUsage().c_str());
        return 0;
    }
    // Without a display Qt would abort with a core dump: the cause is said
    // instead, with what works without one. A platform named on the command
    // line or in QT_QPA_PLATFORM (offscreen, for one) is left to Qt.
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    bool platformNamed = set("QT_QPA_PLATFORM");
    for (int i = 1; i < argc; ++i)
        platformNamed = platformNamed || std::strcmp(argv[i], "-platform") == 0 ||
                        std::strcmp(argv[i], "--platform") == 0 || std::strncmp(argv[i], "-platform=", 10) == 0;
    if (!platformNamed && !set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "velmo: %s\n",
                     velmo::tr_("no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                                "velmo-cli does the same work in a terminal"));
        return 1;
    }
    Application app(argc, argv);
    return app.run();
}
