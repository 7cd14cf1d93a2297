#pragma once

#include <QFrame>

namespace platform {

// A raised panel that reports a click of the left button anywhere on it
// (press and release both inside it) as OnClick. It takes the keyboard focus,
// and Enter or Space on it does what a click does, so a window that is one
// big panel can be passed without a mouse.
class Panel : public QFrame
{
    Q_OBJECT

public:
    explicit Panel(QWidget* parent = nullptr);

    // Does what a click does: raises OnClick.
    void click();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool pressed_ = false;
};

} // namespace platform
