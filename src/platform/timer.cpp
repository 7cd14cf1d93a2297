#include "platform/timer.h"

#include "platform/events.h"

#include <QEvent>

namespace platform {

Timer::Timer(QWidget* parent) : QWidget(parent), ticks_(this)
{
    setVisible(false);
    setFocusPolicy(Qt::NoFocus);
    // A coarse timer may fire up to 5 % early; ticks are meant to be 100 ms apart.
    ticks_.setTimerType(Qt::PreciseTimer);
    ticks_.setInterval(1000);
    connect(&ticks_, &QTimer::timeout, this, &Timer::tick);
    follow();
}

void Timer::setInterval(int milliseconds)
{
    ticks_.setInterval(milliseconds);
}

void Timer::tick()
{
    fireEvent(this, "OnTimer");
}

void Timer::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        follow();
}

void Timer::follow()
{
    if (isEnabled() && !ticks_.isActive())
        ticks_.start();
    else if (!isEnabled())
        ticks_.stop();
}

} // namespace platform
