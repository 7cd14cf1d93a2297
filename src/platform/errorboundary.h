#pragma once

#include <QString>
#include <exception>
#include <functional>

namespace platform {

// What the error message box shows.
struct ErrorReport
{
    QString title;
    QString text;
    bool shown = true; // false: an Unreported failure, which shows no box
};

// A failure that ends its handler like any other but shows no box: the user
// has read it already, or the program is ending and there is nobody to tell.
// Exceptions derive from it beside their own kind.
class Unreported
{
public:
    virtual ~Unreported() = default;
};

// Every event handler runs inside this boundary: an exception escaping the
// handler ends it there and is shown to the user in a modal error box (unless
// it is Unreported), and the message loop goes on with the next event.
class ErrorBoundary
{
public:
    using Reporter = std::function<void(const ErrorReport&)>;

    // Runs the handler; returns false when it failed (and was reported).
    static bool guard(const std::function<void()>& handler);

    // Shows the error the way a failed handler's error is shown (an
    // Unreported one is passed to the reporter as not shown).
    static void report(const std::exception& error);
    static void reportCurrentException();

    // The box's text: the message, ending with exactly one full stop.
    static QString messageText(const QString& message);
    // The box's title: the executable's file name up to its first dot, every
    // letter after the first in lower case.
    static QString title(const QString& executablePath);

private:
    friend struct TestSeams;
    static Reporter setReporter(Reporter reporter);
};

} // namespace platform
