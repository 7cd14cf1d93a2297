#include "platform/glyphbutton.h"

#include "platform/events.h"

#include <QStyle>

namespace platform {

GlyphButton::GlyphButton(QWidget* parent) : QPushButton(parent)
{
    setAutoDefault(true);
    connect(this, &QPushButton::clicked, this, &GlyphButton::onClicked);
}

void GlyphButton::setKind(const QString& kind)
{
    struct Kind
    {
        const char* name;
        QStyle::StandardPixmap picture;
        const char* caption;
        bool isDefault;
    };
    static constexpr Kind kinds[] = {
        {"bkClose", QStyle::SP_DialogCloseButton, "&Close", false},
        {"bkYes", QStyle::SP_DialogYesButton, "&Yes", true},
        {"bkAbort", QStyle::SP_DialogAbortButton, "Abort", false},
    };
    kind_ = kind;
    for (const Kind& k : kinds) {
        if (kind != QLatin1String(k.name))
            continue;
        setIcon(style()->standardIcon(k.picture, nullptr, this));
        if (text().isEmpty())
            setText(QString::fromLatin1(k.caption));
        setDefault(k.isDefault);
    }
}

void GlyphButton::onClicked()
{
    if (kind_ == QLatin1String("bkClose"))
        window()->close();
    else
        FireEvent(this, "OnClick");
}

} // namespace platform
