#pragma once

#include "platform/errorboundary.h"

#include <QMetaMethod>
#include <QMetaType>
#include <QObject>
#include <array>
#include <functional>
#include <span>

namespace platform {

// A window's layout binds its controls' events to the window's handler slots
// by name: the control carries a property named after the event ("OnClick",
// "OnTimer", "OnPaint", ...) whose value is the slot's name ("BitBtn2Click").
// A control raises an event with fireEvent; the handler runs inside the error
// boundary. Returns false when the handler failed (its error has been shown).
template <typename... Args> bool fireEvent(QObject* control, const char* event, Args... args);

// Throws std::logic_error if a handler name in the layout of `window` or of
// any of its controls names no slot of the window.
void checkHandlerBindings(QObject* window);

// Runs `work` once no handler is running: at once when none is, else when the
// outermost running handler has returned or failed, before its error is shown.
// Dropped if `owner` is destroyed before. What a handler draws is put on the
// screen this way: its result, never its middle.
void whenHandlersDone(QObject* owner, std::function<void()> work);

namespace detail {

struct BoundHandler
{
    QObject* owner = nullptr;
    QMetaMethod method;
};

BoundHandler findHandler(QObject* control, const char* event);
void invoke(const BoundHandler& handler, void** argv, std::span<const QMetaType> types);

} // namespace detail

template <typename... Args> bool fireEvent(QObject* control, const char* event, Args... args)
{
    const detail::BoundHandler handler = detail::findHandler(control, event);
    if (!handler.owner)
        return true;
    void* argv[] = {nullptr, static_cast<void*>(&args)...};
    const std::array<QMetaType, sizeof...(Args)> types{QMetaType::fromType<Args>()...};
    return ErrorBoundary::guard([&] { detail::invoke(handler, argv, types); });
}

} // namespace platform
