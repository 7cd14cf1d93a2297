#pragma once

#include <QImage>
#include <QWidget>

namespace platform {

// Shows the latest frame of a playing clip at its top-left corner. It lets
// mouse clicks through to the widget beneath and paints nothing where it has
// no picture, so an empty view looks like the bare display.
class VideoView : public QWidget
{
    Q_OBJECT

public:
    explicit VideoView(QWidget* parent = nullptr);

    QImage frame() const { return frame_; }
    void setFrame(const QImage& frame);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage frame_;
};

} // namespace platform
