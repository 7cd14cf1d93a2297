#include "platform/label.h"

namespace platform {

Label::Label(QWidget* parent) : QLabel(parent)
{
    // A caption such as "<Esc> - выход." is text, not markup.
    setTextFormat(Qt::PlainText);
}

void Label::SetCaption(const QString& caption)
{
    setText(caption);
    adjustSize();
    // The layout gives the label a lasting accessible name (what it is for);
    // what it says now reaches screen readers as its description.
    setAccessibleDescription(caption);
}

} // namespace platform
