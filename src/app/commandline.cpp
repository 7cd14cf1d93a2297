/*
 * Turns the program's arguments into an answer and prints it, before any application object
 * exists. HandleCommandLine converts argv to strings, ReadCommandLine parses them into a status
 * and two texts without printing, and Print writes the texts out. AddOptions sets up both the
 * parser that reads the arguments and the one that writes the help, so what is accepted and what
 * can be listed come from one table.
 */
#include "app/commandline.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <cstdio>

namespace app {
namespace {

// Qt's own options: QApplication and the X11 platform take them out of the
// arguments, but only once the application object exists, which is after
// the command line has been read. They are known here so that they pass.
struct QtOption
{
    const char* name;
    // Decides whether the option takes the argument after it. A value option entered here as a
    // switch would leave its value behind as a positional argument, which ReadCommandLine refuses.
    const char* valueName; // empty for a switch
    const char* description;
};
constexpr QtOption qtOptions[] = {
    {"platform", "name", "Qt: the windowing platform (xcb, wayland, offscreen)."},
    {"platformpluginpath", "path", "Qt: a further folder of platform plugins."},
    {"platformtheme", "name", "Qt: the platform theme."},
    {"plugin", "plugin", "Qt: an input plugin to load."},
    {"qwindowgeometry", "geometry", "Qt: the first window's geometry."},
    {"geometry", "geometry", "Qt: the first window's geometry (X11)."},
    {"qwindowtitle", "title", "Qt: the first window's title."},
    {"title", "title", "Qt: the first window's title (X11)."},
    {"qwindowicon", "icon", "Qt: the windows' icon."},
    {"icon", "icon", "Qt: the windows' icon (X11)."},
    {"reverse", "", "Qt: right-to-left layout."},
    {"session", "id", "Qt: the session to restore."},
    {"style", "style", "Qt: the widget style (fusion, windows)."},
    {"stylesheet", "file", "Qt: a style sheet."},
    {"widgetcount", "", "Qt: counts the widgets left at the end."},
    {"testability", "", "Qt: loads the testability plugin."},
    {"qmljsdebugger", "options", "Qt: the QML debugger's settings."},
    {"display", "display", "Qt on X11: the X display to use."},
    {"name", "name", "Qt on X11: the application's resource name."},
    {"visual", "id", "Qt on X11: the X visual to use."},
    {"nograb", "", "Qt on X11: never grab the mouse or keyboard."},
    {"dograb", "", "Qt on X11: grab the mouse and keyboard even under a debugger."},
};

constexpr char description[] = "A small graphics and media demonstration: a splash window plays a clip,\n"
                               "then a red square moves on a navy field by a random walk, by the arrow keys\n"
                               "or towards a mouse press, with sounds.";

constexpr char qtOptionsNote[] =
    "\nQt's own options are accepted too, such as -platform NAME (xcb, wayland, offscreen),\n"
    "-display DISPLAY on X11 and -style NAME; --help-all lists them.\n";

// The parser with the program's options and Qt's, which the help lists only
// when asked for all.
void AddOptions(QCommandLineParser& parser, bool listQtOptions)
{
    // "-platform" is one option, as Qt reads it, not seven one-letter ones.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QString::fromLatin1(description));
    // Registers --help-all along with --help and -h. parse() only records them, so ReadCommandLine
    // has to ask for each.
    parser.addHelpOption();
    parser.addVersionOption();
    for (const QtOption& qt : qtOptions) {
        QCommandLineOption option(QString::fromLatin1(qt.name), QString::fromLatin1(qt.description),
                                  QString::fromLatin1(qt.valueName));
        // A hidden option is still parsed as before; only the help text leaves it out.
        if (!listQtOptions)
            option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

QString HelpText(const QString& program, bool all)
{
    // A fresh parser, since the caller's one has Qt's options hidden and could not list them for
    // --help-all.
    QCommandLineParser parser;
    AddOptions(parser, all);
    // Without an application object Qt's usage line names no program.
    const QString options = parser.helpText().section(QLatin1Char('\n'), 1);
    return QStringLiteral("Usage: %1 [options]\n").arg(program) + options +
           (all ? QString() : QString::fromLatin1(qtOptionsNote));
}

CommandLineAnswer UsageError(const QString& program, const QString& message)
{
    // Both values go in with one arg() call, so a "%1" the user typed, quoted in the message, is
    // not replaced in turn.
    return {usageErrorStatus, QString(),
            QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(program, message)};
}

void Print(const QString& text, FILE* stream)
{
    // The user's locale encoding, the counterpart of fromLocal8Bit() on the way in. An empty text
    // gives no bytes and writes nothing.
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

CommandLineAnswer ReadCommandLine(const QStringList& arguments)
{
    // Only the last part of the path is shown: "/usr/bin/demo" becomes "demo". With no arguments,
    // or an empty first one, the fixed name below stands in.
    const QString invoked = arguments.isEmpty() ? QString() : QFileInfo(arguments.first()).fileName();
    const QString program = invoked.isEmpty() ? QStringLiteral("motion-demo") : invoked;
    QCommandLineParser parser;
    AddOptions(parser, false);
    // parse() returns false on an unknown option or a missing value, where process() would print
    // and exit by itself. Errors are judged before any request, so "--help --bogus" ends with
    // status 2 and no help.
    if (!parser.parse(arguments))
        return UsageError(program, parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return UsageError(
            program, QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first()));
    // The order settles combinations: --help-all wins over --help, and both win over --version.
    if (parser.isSet(QStringLiteral("help-all")))
        return {0, HelpText(program, true), QString()};
    if (parser.isSet(QStringLiteral("help")))
        return {0, HelpText(program, false), QString()};
    if (parser.isSet(QStringLiteral("version")))
        return {0, QStringLiteral("motion-demo %1\n").arg(QStringLiteral(MOTION_DEMO_VERSION)), QString()};
    // Nothing but Qt's options, if anything: the status stays unset, which tells the caller to go
    // on.
    return {};
}

std::optional<int> HandleCommandLine(int argc, char** argv)
{
    // The menu starts the program without arguments: nothing to read.
    if (argc <= 1)
        return std::nullopt;
    QStringList arguments;
    // Starts at 0 because the parser takes the first entry as the program's name and skips it.
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLineAnswer answer = ReadCommandLine(arguments);
    Print(answer.out, stdout);
    Print(answer.err, stderr);
    return answer.exitStatus;
}

} // namespace app
