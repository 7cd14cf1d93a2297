/*
 * Opens the library at run time, looks up each listed function under its "pa_" name, and either
 * leaves an object with every pointer set or throws SoundOutputError.
 */
#include "platform/media/pulselibrary.h"

#include "platform/media/mediaerror.h"

#include <dlfcn.h>

namespace platform {

// Never unmapped: libpulse's threads leave thread-local destructors behind
// that point into it.
PulseLibrary::PulseLibrary(const char* file) : handle_(dlopen(file, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))
{
    bool complete = handle_ != nullptr;
#define MOTION_DEMO_PULSE_RESOLVE(name)                                                                      \
    name = complete ? reinterpret_cast<decltype(name)>(dlsym(handle_, "pa_" #name)) : nullptr;               \
    complete = complete && name != nullptr;
    MOTION_DEMO_PULSE_FUNCTIONS(MOTION_DEMO_PULSE_RESOLVE)
#undef MOTION_DEMO_PULSE_RESOLVE
    if (complete)
        return;
    // A constructor that throws gets no destructor call, so the handle is given back here; a
    // failed dlopen left none.
    if (handle_)
        dlclose(handle_);
    Fail<SoundOutputError>(
        NoSoundOutputText(QStringLiteral("the sound server's client library (%1) could not be loaded")
                              .arg(QString::fromLocal8Bit(file))));
}

PulseLibrary::~PulseLibrary()
{
    dlclose(handle_);
}

} // namespace platform
