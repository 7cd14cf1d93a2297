/*
 * Resolves the slot a control names for an event and calls it through Qt's meta-object system,
 * checking the argument types first. A count of running handlers decides whether work handed over
 * runs at once or queues until the count is back to zero. The count and the queue have no lock, so
 * all of this belongs on one thread.
 */
#include "platform/events.h"

#include "platform/testseams.h"

#include <QPointer>
#include <QWidget>
#include <stdexcept>
#include <vector>

namespace platform {
namespace {

int handlerDepth = 0;

struct DeferredWork
{
    QPointer<QObject> owner;
    std::function<void()> work;
};
std::vector<DeferredWork> deferred;

void runDeferred()
{
    // Work may start and end handlers of its own (a repaint); what they defer
    // waits for the next round.
    std::vector<DeferredWork> due;
    // Emptied before the loop, since work that defers more would otherwise grow the vector being
    // walked.
    due.swap(deferred);
    for (DeferredWork& item : due)
        if (item.owner)
            item.work();
}

constexpr char eventPrefix[] = "On";

QObject* windowOf(QObject* control)
{
    if (auto* widget = qobject_cast<QWidget*>(control))
        return widget->window();
    return control;
}

// Matches by name alone, inherited slots included; of overloads, the first listed wins. Without a
// match the result is an invalid QMetaMethod.
QMetaMethod slotNamed(const QObject* owner, const QByteArray& name)
{
    const QMetaObject* meta = owner->metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Slot && method.name() == name)
            return method;
    }
    return {};
}

struct HandlerScope
{
    HandlerScope() { ++handlerDepth; }
    ~HandlerScope()
    {
        // A nested handler takes the count from 2 to 1 and leaves the queue alone; the outermost
        // takes it to 0 before the work runs. That work must not throw, because this is a
        // destructor.
        if (--handlerDepth == 0)
            runDeferred();
    }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;
};

void checkBindingsOf(QObject* control, QObject* window)
{
    for (const QByteArray& property : control->dynamicPropertyNames()) {
        if (!property.startsWith(eventPrefix))
            continue;
        const QByteArray name = control->property(property).toString().toUtf8();
        if (!slotNamed(window, name).isValid())
            throw std::logic_error(QStringLiteral("The layout binds %1.%2 to %3, which %4 does not have")
                                       .arg(control->objectName(), QString::fromUtf8(property),
                                            QString::fromUtf8(name), window->objectName())
                                       .toStdString());
    }
}

} // namespace

// Beside the count it reads.
int TestSeams::runningHandlers()
{
    return handlerDepth;
}

void whenHandlersDone(QObject* owner, std::function<void()> work)
{
    if (handlerDepth == 0) {
        work();
        return;
    }
    deferred.push_back({owner, std::move(work)});
}

void checkHandlerBindings(QObject* window)
{
    checkBindingsOf(window, window);
    for (QObject* control : window->findChildren<QObject*>())
        checkBindingsOf(control, window);
}

namespace detail {

// With no name the owner stays null, and fireEvent does nothing. A name matching no slot keeps its
// owner, so invoke throws.
BoundHandler findHandler(QObject* control, const char* event)
{
    const QString name = control->property(event).toString();
    if (name.isEmpty())
        return {};
    QObject* owner = windowOf(control);
    return {owner, slotNamed(owner, name.toUtf8())};
}

void invoke(const BoundHandler& handler, void** argv, std::span<const QMetaType> types)
{
    // The call reads argv's raw pointers as the slot's parameter types, so these must match
    // exactly: an int does not fit a quint16 parameter.
    const QMetaMethod& method = handler.method;
    bool matches = method.isValid() && method.parameterCount() == int(types.size());
    for (int i = 0; matches && i < method.parameterCount(); ++i)
        matches = method.parameterMetaType(i) == types[i];
    if (!matches)
        throw std::logic_error("The handler " + method.methodSignature().toStdString() +
                               " does not take the arguments of its event");
    HandlerScope scope;
    QMetaObject::metacall(handler.owner, QMetaObject::InvokeMetaMethod, method.methodIndex(), argv);
}

} // namespace detail
} // namespace platform
