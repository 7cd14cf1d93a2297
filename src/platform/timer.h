#pragma once

#include <QTimer>
#include <QWidget>

namespace platform {

// A timer a layout can hold: never visible; it raises OnTimer every
// `interval` milliseconds exactly while it is enabled. Enabling an enabled
// timer (or disabling a disabled one) changes nothing: it keeps its rhythm.
class Timer : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int interval READ interval WRITE setInterval)

public:
    explicit Timer(QWidget* parent = nullptr);

    int interval() const { return ticks_.interval(); }
    void setInterval(int milliseconds);

protected:
    void changeEvent(QEvent* event) override;

private:
    friend struct TestSeams;
    void tick(); // raises OnTimer
    void follow();

    QTimer ticks_;
};

} // namespace platform
