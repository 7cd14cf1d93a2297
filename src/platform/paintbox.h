#pragma once

#include <QColor>
#include <QImage>
#include <QRegion>
#include <QWidget>

namespace platform {

// A drawing surface that keeps its picture. Filling a rectangle draws into the
// picture; what a handler filled goes to the screen in one flush of just those
// rectangles once the handler is done (at once outside any handler), so the
// screen never shows a handler's middle. The window's paint handler (OnPaint)
// runs only when the platform asks for a repaint: first showing, exposure,
// resize. Events: OnPaint(), OnMouseDown(button,
// modifiers, x, y) in the box's own coordinates.
class PaintBox : public QWidget
{
    Q_OBJECT

public:
    explicit PaintBox(QWidget* parent = nullptr);

    void SetBrushColor(const QColor& color) { brush_ = color; }
    QColor BrushColor() const { return brush_; }
    // Fills `rect` (right and bottom exclusive) with the brush, clipped to the box.
    void FillRect(const QRect& rect);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    friend struct TestSeams;
    // The picture as it stands, one pixel per logical pixel.
    QImage picture() const;

    void ensureCanvas();
    void flush();

    QImage canvas_;
    QColor brush_ = Qt::white;
    QRegion unflushed_; // filled, not yet on the screen
    QRegion flushing_;  // what a flush is putting on the screen now
    bool inPaintHandler_ = false;
};

} // namespace platform
