#pragma once

#include <stdexcept>

namespace platform {

// A media failure. Its message is what the user reads in the error box:
// GStreamer's own text for the failure where it gives one.
class MediaError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The sound output failed: no sound server answers, or the connection to it
// was lost. Worth one more try on a fresh connection.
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

} // namespace platform
