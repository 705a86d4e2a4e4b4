// trackcheck: checks a recorded trainsXYZ.dat, sums it up per segment, and writes a clean
// track, exports and a drawing. A drop runs as a drop; any other command line is resolved
// into a request, then the engine runs it. Exit status: 0 every line is a record, 1 some
// are not or a fair track cannot follow its records, 2 a file could not be read or written,
// or the command line is wrong.
#include <cstdio>
#include <string>
#include <vector>

#include "trackcheck/command_line.h"
#include "trackcheck/drop.h"
#include "trackcheck/engine.h"
#include "trackcheck/system.h"

int main(int argc, char** argv) {
    setUpConsole();
    failWritesToClosedPipes();
    const std::vector<std::string> arguments = commandLineArguments(argc, argv);
    if (arguments.empty()) return runWithNothing();
    if (isDrop(arguments)) return runDropped(arguments);
    Command command = readCommandLine(arguments);
    if (!command.request) {
        writeText(command.answerToStandardOutput ? stdout : stderr, command.answer);
        if (command.answerToStandardOutput && std::fflush(stdout) != 0) return failed;
        return command.status;
    }
    const int status = runTrackcheck(*command.request);
    // One argument that is no recording may still be a drop: the console stays to show why.
    if (arguments.size() == 1 && consoleClosesWithProgram()) waitForEnter();
    return status;
}
