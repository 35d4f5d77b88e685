#include "halvex_zovuruv/CommandLine.h"
#include "halvex_zovuruv/TrayApplication.h"
#include "platform/system/StandardDescriptors.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

// Entry point: with "--transcribe <path>" the program transcribes that file
// and exits; "--help" prints the usage; without arguments the desktop
// application starts in the tray; any other argument is a usage error
// (status 2).
int main(int argc, char** argv) {
    // Before anything opens a file: a closed standard descriptor would go to
    // the first file opened (the log, the model archive being downloaded).
    const auto closed = platform::system::holdStandardDescriptors();
    const halvex::ProgramMode mode =
        halvex::programMode(std::vector<std::string>(argv, argv + argc));
    switch (mode.kind) {
    case halvex::ProgramMode::Kind::transcribe:
        return halvex::runCommandLineTranscription(mode.argument, closed[STDOUT_FILENO]);
    case halvex::ProgramMode::Kind::help:
        return halvex::printUsage(closed[STDOUT_FILENO]);
    case halvex::ProgramMode::Kind::usageError:
        std::fprintf(stderr, "halvex-zovuruv: %s\n%s", mode.argument.c_str(), halvex::usageText());
        return 2;
    case halvex::ProgramMode::Kind::desktop:
        break;
    }
    return halvex::runTrayApplication(argc, argv);
}
