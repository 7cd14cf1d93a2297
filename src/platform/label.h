#pragma once

#include <QLabel>

namespace platform {

// A plain-text label that sizes itself to its caption.
class Label : public QLabel
{
    Q_OBJECT

public:
    explicit Label(QWidget* parent = nullptr);

    QString Caption() const { return text(); }
    void SetCaption(const QString& caption);
};

} // namespace platform
