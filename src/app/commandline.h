#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace app {

// What the command line asks for: to go on and open the windows (no exit
// status), or to end at once with this status after printing `out` to
// standard output and `err` to standard error.
struct CommandLineAnswer
{
    std::optional<int> exitStatus;
    QString out;
    QString err;
};

// The status for a command line the program does not understand.
inline constexpr int usageErrorStatus = 2;

// Reads the program's arguments, argv[0] first. --help (also -h) and
// --help-all print the usage, --version (also -v) the name and version; Qt's
// own options (-platform, -display, -style, ...) are left for Qt; anything
// else is an error. Needs no application object.
CommandLineAnswer ReadCommandLine(const QStringList& arguments);

// ReadCommandLine on main()'s arguments, printing its answer. Returns the
// status to exit with when the program ends here: before any window, thread
// or media exists.
std::optional<int> HandleCommandLine(int argc, char** argv);

} // namespace app
