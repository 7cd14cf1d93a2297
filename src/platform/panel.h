#pragma once

#include <QFrame>

namespace platform {

// A raised panel that reports a click of the left button anywhere on it
// (press and release both inside it) as OnClick.
class Panel : public QFrame
{
    Q_OBJECT

public:
    explicit Panel(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool pressed_ = false;
};

} // namespace platform
