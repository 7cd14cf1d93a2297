#include "platform/label.h"

namespace platform {

Label::Label(QWidget* parent) : QLabel(parent)
{
    // A caption such as "<Esc>" is text, not markup.
    setTextFormat(Qt::PlainText);
}

void Label::SetCaption(const QString& caption)
{
    setText(caption);
    adjustSize();
}

} // namespace platform
