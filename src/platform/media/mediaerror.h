#pragma once

#include "platform/errorboundary.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace platform {

// A media failure. Its message is what the user reads in the error box:
// GStreamer's own text for the failure where it gives one.
class MediaError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The sound output failed: no sound server answers, it has no output, or the
// connection to it was lost. Not the file's own failure: an unchanged file
// meets it again only while the server does.
class SoundOutputError : public MediaError
{
public:
    using MediaError::MediaError;
};

// The media system did not answer within the bound ("Timed out opening ...").
class TimeoutError : public MediaError
{
public:
    using MediaError::MediaError;
};

// A wait ended because the program is being ended by a signal: not a media
// failure, so the user is shown nothing.
class InterruptedError : public MediaError, public Unreported
{
public:
    InterruptedError() : MediaError("The program is ending.") {}
};

// The same failure of the same unchanged file once more: the user read it
// the first time, and a box at every cue would leave them no way out.
class RepeatedError : public MediaError, public Unreported
{
public:
    using MediaError::MediaError;
};

// When a media call has to have returned by, and what is left of it.
using Deadline = std::chrono::steady_clock::time_point;
inline std::chrono::milliseconds TimeLeft(Deadline deadline)
{
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

// What the user reads when opening a file ran out of time.
inline QString TimeoutText(const QString& path)
{
    return QStringLiteral("Timed out opening \"%1\".").arg(QDir::toNativeSeparators(path));
}

// What the user reads when the server stopped taking a sound (the file at
// `path`) as it played, and a fresh start did not help.
inline QString StoppedPlayingText(const QString& path)
{
    return QStringLiteral("The sound server stopped playing \"%1\".").arg(QFileInfo(path).fileName());
}

// What the user reads when a sound has no output, for `cause` (the sound
// server's words for a libpulse error are NoSoundOutputText(int)'s).
inline QString NoSoundOutputText(const QString& cause)
{
    return QStringLiteral("No sound output is available: %1").arg(cause);
}

template <typename Error = MediaError> [[noreturn]] void Fail(const QString& message)
{
    throw Error(message.toStdString());
}

} // namespace platform
