#include "platform/panel.h"

#include "platform/events.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace platform {

Panel::Panel(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setFocusPolicy(Qt::StrongFocus);
}

void Panel::click()
{
    fireEvent(this, "OnClick");
}

void Panel::mousePressEvent(QMouseEvent* event)
{
    pressed_ = event->button() == Qt::LeftButton;
}

void Panel::mouseReleaseEvent(QMouseEvent* event)
{
    const bool clicked =
        pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (clicked)
        click();
}

void Panel::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const bool pressKey = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
    if (!pressKey || event->modifiers() & ~Qt::KeypadModifier) {
        QFrame::keyPressEvent(event); // not ours: on to the window
        return;
    }
    // A key held down presses once, as a held mouse button does.
    if (!event->isAutoRepeat())
        click();
}

} // namespace platform
