#include "platform/label.h"

namespace platform {

Label::Label(QWidget* parent) : QLabel(parent)
{
    // A caption such as "<Esc> - выход." is text, not markup.
    setTextFormat(Qt::PlainText);
}

void Label::SetCaption(const QString& caption)
{
    // Screen readers hear the new caption as the label's name.
    setText(caption);
    adjustSize();
}

} // namespace platform
