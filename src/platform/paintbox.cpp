#include "platform/paintbox.h"

#include "platform/events.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <utility>

namespace platform {

PaintBox::PaintBox(QWidget* parent) : QWidget(parent)
{
    // Every pixel comes from the canvas: no background to clear first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
}

void PaintBox::ensureCanvas()
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (canvas_.size() == pixels && canvas_.devicePixelRatio() == ratio)
        return;
    canvas_ = QImage(pixels, QImage::Format_RGB32);
    canvas_.setDevicePixelRatio(ratio);
    canvas_.fill(palette().color(backgroundRole()));
}

void PaintBox::FillRect(const QRect& rect)
{
    ensureCanvas();
    const QRect clipped = rect & this->rect();
    if (clipped.isEmpty())
        return;
    {
        QPainter painter(&canvas_);
        painter.fillRect(clipped, brush_);
    }
    // Inside the paint handler the whole box goes to the screen afterwards.
    if (inPaintHandler_)
        return;
    const bool flushDue = !unflushed_.isEmpty();
    unflushed_ += clipped;
    if (!flushDue)
        whenHandlersDone(this, [this] { flush(); });
}

void PaintBox::flush()
{
    const QRegion region = std::exchange(unflushed_, QRegion());
    if (!isVisible())
        return; // the canvas keeps it; the first showing paints the whole box
    flushing_ = region;
    repaint(region);
    flushing_ = QRegion();
}

QImage PaintBox::picture() const
{
    QImage logical = canvas_.scaled(size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    logical.setDevicePixelRatio(1.0);
    return logical;
}

void PaintBox::paintEvent(QPaintEvent* event)
{
    ensureCanvas();
    const QRegion asked = event->region();
    if (flushing_.isEmpty()) {
        // The platform wants the box drawn again.
        inPaintHandler_ = true;
        fireEvent(this, "OnPaint");
        inPaintHandler_ = false;
    } else if (!(asked - flushing_).isEmpty()) {
        // The platform asked for more than this flush while a handler is
        // running; its paint handler runs afterwards, not inside that handler.
        update(asked - flushing_);
    }
    QPainter painter(this);
    for (const QRect& rect : asked)
        painter.drawImage(rect, canvas_,
                          QRectF(rect.topLeft() * canvas_.devicePixelRatio(),
                                 QSizeF(rect.size()) * canvas_.devicePixelRatio()));
}

void PaintBox::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    ensureCanvas();
}

void PaintBox::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    fireEvent(this, "OnMouseDown", event->button(), event->modifiers(), at.x(), at.y());
}

} // namespace platform
