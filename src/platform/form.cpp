#include "platform/form.h"

#include "platform/events.h"
#include "platform/glyphbutton.h"
#include "platform/media/mediaplayer.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QShortcutEvent>
#include <QWindow>
#include <stdexcept>

namespace platform {
namespace {

bool isArrow(int key)
{
    return key == Qt::Key_Left || key == Qt::Key_Up || key == Qt::Key_Right || key == Qt::Key_Down;
}

bool takesTabFocus(const QWidget* widget, const QWidget* window)
{
    return (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() && widget->isVisibleTo(window);
}

} // namespace

Form::Form(QWidget* parent) : QWidget(parent, Qt::Window) {}

quint16 Form::virtualKey(int qtKey)
{
    struct Mapping
    {
        int qt;
        quint16 vk;
    };
    static constexpr Mapping keys[] = {
        {Qt::Key_Backspace, 8},    {Qt::Key_Tab, 9},       {Qt::Key_Backtab, 9},  {Qt::Key_Return, 13},
        {Qt::Key_Enter, 13},       {Qt::Key_Shift, 16},    {Qt::Key_Control, 17}, {Qt::Key_Alt, 18},
        {Qt::Key_Pause, 19},       {Qt::Key_CapsLock, 20}, {Qt::Key_Escape, 27},  {Qt::Key_Space, 32},
        {Qt::Key_PageUp, 33},      {Qt::Key_PageDown, 34}, {Qt::Key_End, 35},     {Qt::Key_Home, 36},
        {Qt::Key_Left, 37},        {Qt::Key_Up, 38},       {Qt::Key_Right, 39},   {Qt::Key_Down, 40},
        {Qt::Key_Insert, 45},      {Qt::Key_Delete, 46},   {Qt::Key_Meta, 91},    {Qt::Key_NumLock, 144},
        {Qt::Key_ScrollLock, 145},
    };
    for (const Mapping& mapping : keys)
        if (mapping.qt == qtKey)
            return mapping.vk;
    if ((qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) || (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z))
        return quint16(qtKey); // the same codes as ASCII digits and capitals
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return quint16(112 + (qtKey - Qt::Key_F1));
    return 0;
}

void Form::loadLayout()
{
    checkHandlerBindings(this);
    applyWindowSettings();
    bindReferences();
    watchControls();
    fireEvent(this, "OnCreate");
}

void Form::applyWindowSettings()
{
    if (property("BorderStyle").toString() == QLatin1String("bsDialog")) {
        setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowCloseButtonHint);
        setFixedSize(size());
    }
    centreAtFirstShow_ = property("Position").toString() == QLatin1String("poDesktopCenter");
}

void Form::bindReferences()
{
    for (MediaPlayer* player : findChildren<MediaPlayer*>()) {
        const QString name = player->property("Display").toString();
        if (name.isEmpty())
            continue;
        auto* display = findChild<QWidget*>(name);
        if (!display)
            throw std::logic_error("The layout names a display " + name.toStdString() + " it does not have");
        player->setDisplay(display);
    }
}

void Form::watchControls()
{
    for (QWidget* control : findChildren<QWidget*>())
        control->installEventFilter(this);
}

void Form::centreOnDesktop()
{
    if (QScreen* desktop = screen())
        move(desktop->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

void Form::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return; // restored from the taskbar: not a new showing
    if (!shownBefore_ && centreAtFirstShow_)
        centreOnDesktop();
    shownBefore_ = true;
    // The native window exists by now; it, not the widget, hears of exposure.
    // Watched until its first exposure (installing twice only moves it).
    if (QWindow* window = windowHandle())
        window->installEventFilter(this);
    fireEvent(this, "OnShow");
}

void Form::closeEvent(QCloseEvent* event)
{
    // A close handler that fails ends the close: the window stays.
    const bool closing = fireEvent(this, "OnClose");
    event->setAccepted(closing);
    if (closing)
        emit closed();
}

void Form::keyPressEvent(QKeyEvent* event)
{
    // Keys reach the handler only while the window itself holds the focus; a
    // key that a focused control ignored ends here.
    event->accept();
    if (focusWidget() && focusWidget() != this)
        return;
    fireEvent(this, "OnKeyDown", virtualKey(event->key()), event->modifiers());
}

void Form::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    if (event->reason() != Qt::ActiveWindowFocusReason || focusWidget() != this)
        return;
    // Reactivated with no control chosen: the first control in tab order.
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (takesTabFocus(w, this)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

bool Form::focusNextPrevChild(bool next)
{
    // Qt asks for the next control when the focused one is being disabled; the
    // window takes the focus itself instead.
    QWidget* focused = focusWidget();
    if (focused && focused != this && !focused->isEnabled()) {
        setFocus(Qt::OtherFocusReason);
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

bool Form::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == windowHandle()) {
        if (event->type() == QEvent::Expose && windowHandle()->isExposed()) {
            windowHandle()->removeEventFilter(this);
            // Queued: Qt paints the window once this event is through.
            QMetaObject::invokeMethod(this, &Form::shownOnScreen, Qt::QueuedConnection);
        }
        return QWidget::eventFilter(watched, event);
    }
    auto* control = qobject_cast<QWidget*>(watched);
    if (control && control->window() == this) {
        if (event->type() == QEvent::KeyPress) {
            auto* keyEvent = static_cast<QKeyEvent*>(event);
            const int key = keyEvent->key();
            if (sendCapturedKey(keyEvent) || moveFocusWithArrow(control, key) ||
                pressDefaultButton(control, key))
                return true;
        } else if (event->type() == QEvent::Shortcut && takeAmbiguousMnemonic(control, event)) {
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool Form::sendCapturedKey(QKeyEvent* event)
{
    if (!capturedKeys_.contains(event->key()))
        return false;
    event->accept();
    fireEvent(this, "OnKeyDown", virtualKey(event->key()), event->modifiers());
    return true;
}

bool Form::moveFocusWithArrow(QWidget* control, int key)
{
    if (!isArrow(key) || control != focusWidget())
        return false;
    QWidget::focusNextPrevChild(key == Qt::Key_Right || key == Qt::Key_Down);
    return true;
}

bool Form::pressDefaultButton(QWidget* control, int key)
{
    // Enter on a control that is not a button presses the window's default
    // button; a focused button presses itself.
    if ((key != Qt::Key_Return && key != Qt::Key_Enter) || control != focusWidget() ||
        qobject_cast<QPushButton*>(control))
        return false;
    for (GlyphButton* button : findChildren<GlyphButton*>()) {
        if (button->isDefaultButton() && takesTabFocus(button, this)) {
            button->click();
            return true;
        }
    }
    return false;
}

bool Form::takeAmbiguousMnemonic(QObject* control, QEvent* event)
{
    auto* shortcut = static_cast<QShortcutEvent*>(event);
    if (!shortcut->isAmbiguous() || !qobject_cast<QAbstractButton*>(control))
        return false;
    // findChildren lists the controls in the order the layout created them.
    for (QAbstractButton* button : findChildren<QAbstractButton*>()) {
        if (button->shortcut() == shortcut->key() && button->isEnabled() && button->isVisible()) {
            button->click();
            return true;
        }
    }
    return false;
}

} // namespace platform
