/*
 * Pairs one list of function names with a class that holds a typed pointer for each, so that
 * libpulse can be called without linking to those functions. The list is expanded twice: here it
 * declares the members, and in the constructor it fills each of them from the opened library. A
 * caller builds an object, gets either the whole set of pointers or an exception, and then calls
 * through the members. Calling one more function takes one more line in the list, and the list
 * macro has to stay defined after this header, since the constructor's file expands it again.
 */
#pragma once

#include <pulse/pulseaudio.h>

namespace platform {

// Every libpulse function the program calls, by its name less the "pa_".
#define MOTION_DEMO_PULSE_FUNCTIONS(F)                                                                       \
    F(channel_map_init_extend)                                                                               \
    F(context_connect)                                                                                       \
    F(context_disconnect)                                                                                    \
    F(context_errno)                                                                                         \
    F(context_get_server_info)                                                                               \
    F(context_get_sink_info_by_name)                                                                         \
    F(context_get_state)                                                                                     \
    F(context_new_with_proplist)                                                                             \
    F(context_set_state_callback)                                                                            \
    F(context_unref)                                                                                         \
    F(operation_cancel)                                                                                      \
    F(operation_unref)                                                                                       \
    F(proplist_free)                                                                                         \
    F(proplist_new)                                                                                          \
    F(proplist_sets)                                                                                         \
    F(sample_spec_valid)                                                                                     \
    F(stream_connect_playback)                                                                               \
    F(stream_cork)                                                                                           \
    F(stream_disconnect)                                                                                     \
    F(stream_drain)                                                                                          \
    F(stream_flush)                                                                                          \
    F(stream_get_buffer_attr)                                                                                \
    F(stream_get_state)                                                                                      \
    F(stream_get_timing_info)                                                                                \
    F(stream_new_with_proplist)                                                                              \
    F(stream_set_state_callback)                                                                             \
    F(stream_set_write_callback)                                                                             \
    F(stream_unref)                                                                                          \
    F(stream_update_timing_info)                                                                             \
    F(stream_write)                                                                                          \
    F(strerror)                                                                                              \
    F(threaded_mainloop_free)                                                                                \
    F(threaded_mainloop_get_api)                                                                             \
    F(threaded_mainloop_lock)                                                                                \
    F(threaded_mainloop_new)                                                                                 \
    F(threaded_mainloop_set_name)                                                                            \
    F(threaded_mainloop_start)                                                                               \
    F(threaded_mainloop_stop)                                                                                \
    F(threaded_mainloop_unlock)

// libpulse, loaded when the program first reaches for the sound server rather
// than at exec, so that starting the program costs none of the 12
// libraries it brings along. Its functions are members named as libpulse
// names them, less the "pa_": pa_stream_write(...) is pa.stream_write(...).
class PulseLibrary
{
public:
    // Loads the library from `file`. Throws SoundOutputError, in the user's
    // words, when it cannot be loaded or lacks a function.
    explicit PulseLibrary(const char* file);
    // Runs only for an object whose constructor finished, so there is a handle to close. The
    // pointers are members, so the object must outlive whoever calls through them.
    ~PulseLibrary();
    // The object owns one dlopen reference; a copy would hold the same handle and dlclose it a
    // second time. Deleting the copies also leaves the class without an implicit move, so it is
    // handed around by reference or pointer.
    PulseLibrary(const PulseLibrary&) = delete;
    PulseLibrary& operator=(const PulseLibrary&) = delete;

// For stream_write this gives `decltype(&::pa_stream_write) stream_write = nullptr;`. The operand
// of decltype is not evaluated, so libpulse's own declaration lends its exact signature without
// the program needing the symbol at link time. A listed name that the libpulse headers do not
// declare fails to compile; one that only the loaded library lacks makes the constructor throw.
#define MOTION_DEMO_PULSE_POINTER(name) decltype(&::pa_##name) name = nullptr;
    MOTION_DEMO_PULSE_FUNCTIONS(MOTION_DEMO_PULSE_POINTER)
#undef MOTION_DEMO_PULSE_POINTER

private:
    // What dlopen returned; not null once the constructor has finished. Members are initialised in
    // the order declared, so the pointers above are already null when dlopen runs, and the
    // constructor's body then fills them through this handle.
    void* handle_;
};

} // namespace platform
