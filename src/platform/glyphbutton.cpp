/*
 * Gives a button its picture, caption and default role from a table keyed by kind, and directs its
 * clicks. setKind stores the kind, which onClicked later compares to choose between closing the
 * window and raising OnClick.
 */
#include "platform/glyphbutton.h"

#include "platform/events.h"

#include <QPainter>
#include <QPainterPath>

namespace platform {
namespace {

// The kinds' pictures, drawn as vectors on a 16 x 16 grid so they stay crisp
// at any scale.
using Draw = void (*)(QPainter&);

void drawClose(QPainter& p)
{
    // A door ajar, with an arrow leaving through it.
    p.setPen(QPen(QColor(90, 60, 30), 1.2));
    p.setBrush(QColor(196, 140, 80));
    p.drawRect(QRectF(2.5, 1.5, 7, 13));
    p.setBrush(QColor(120, 80, 40));
    p.drawPolygon(QPolygonF({{2.5, 1.5}, {6.5, 3.5}, {6.5, 15.5}, {2.5, 14.5}}));
    p.setPen(QPen(QColor(0, 128, 0), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(9, 8), QPointF(14.5, 8));
    p.drawPolyline(QPolygonF({{12, 5.5}, {14.5, 8}, {12, 10.5}}));
}

void drawYes(QPainter& p)
{
    p.setPen(QPen(QColor(0, 140, 0), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({{2.5, 8.5}, {6.5, 12.5}, {13.5, 3.5}}));
}

void drawAbort(QPainter& p)
{
    p.setPen(QPen(QColor(150, 0, 0), 1.0));
    p.setBrush(QColor(220, 30, 30));
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
    p.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
}

QIcon glyph(Draw draw)
{
    QIcon icon;
    // Drawn anew at each size instead of stretching one bitmap: at 24 pixels the scale is 1.5, so
    // a pen 2.0 wide covers 3 pixels.
    for (int side : {16, 24, 32, 48}) {
        QPixmap picture(side, side);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(side / 16.0, side / 16.0);
        draw(painter);
        // The painter must let go of the pixmap before the icon takes it.
        painter.end();
        icon.addPixmap(picture);
    }
    return icon;
}

} // namespace

GlyphButton::GlyphButton(QWidget* parent) : QPushButton(parent)
{
    // Outside a dialog Qt leaves this off, and Enter would not press the focused button.
    setAutoDefault(true);
    connect(this, &QPushButton::clicked, this, &GlyphButton::onClicked);
}

void GlyphButton::setKind(const QString& kind)
{
    struct Kind
    {
        const char* name;
        Draw picture;
        const char* caption;
        bool isDefault;
    };
    static constexpr Kind kinds[] = {
        {"bkClose", drawClose, "&Close", false},
        {"bkYes", drawYes, "&Yes", true},
        {"bkAbort", drawAbort, "Abort", false},
    };
    // A kind missing from the table is still stored, but picture, caption and default role stay as
    // they were.
    kind_ = kind;
    for (const Kind& k : kinds) {
        if (kind != QLatin1String(k.name))
            continue;
        setIcon(glyph(k.picture));
        // A caption set earlier is kept.
        if (text().isEmpty())
            setText(QString::fromLatin1(k.caption));
        defaultButton_ = k.isDefault;
    }
}

void GlyphButton::onClicked()
{
    // The window's close handler can still refuse this close; OnClick is not raised.
    if (kind_ == QLatin1String("bkClose"))
        window()->close();
    else
        fireEvent(this, "OnClick");
}

} // namespace platform
