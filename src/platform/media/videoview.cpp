#include "platform/media/videoview.h"

#include <QPaintEvent>
#include <QPainter>

namespace platform {

VideoView::VideoView(QWidget* parent) : QWidget(parent)
{
    // Clicks on the picture belong to the display underneath, which the
    // windows use as the clickable area.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void VideoView::setFrame(const QImage& frame)
{
    frame_ = frame;
    update();
}

void VideoView::paintEvent(QPaintEvent* event)
{
    if (frame_.isNull())
        return;
    QPainter painter(this);
    painter.setClipRegion(event->region());
    painter.drawImage(QPoint(0, 0), frame_);
}

} // namespace platform
