#pragma once

// The regions a widget is asked to paint, as Qt delivers its paint events:
// for a paint box, what went to the screen. Watches for as long as it lives.

#include <QEvent>
#include <QList>
#include <QObject>
#include <QPaintEvent>
#include <QRegion>
#include <QWidget>
#include <functional>
#include <utility>

class PaintWatch : public QObject
{
public:
    // `onPaint` runs as each paint event arrives, before the widget paints.
    explicit PaintWatch(QWidget* widget, std::function<void(const QRegion&)> onPaint = {})
        : onPaint_(std::move(onPaint))
    {
        widget->installEventFilter(this);
    }

    const QList<QRegion>& regions() const { return regions_; }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            regions_.append(static_cast<QPaintEvent*>(event)->region());
            if (onPaint_)
                onPaint_(regions_.last());
        }
        return false;
    }

private:
    std::function<void(const QRegion&)> onPaint_;
    QList<QRegion> regions_;
};
