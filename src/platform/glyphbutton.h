#pragma once

#include <QPushButton>

namespace platform {

// A push button with a picture of its kind. The kind also sets its role:
//   bkClose - caption "&Close" unless one is given; a click closes its window;
//   bkYes   - a default button (Enter on a control that is not a button presses it);
//   bkAbort - no role beyond its picture.
// Any other click raises OnClick. Enter or Space press a focused button.
class GlyphButton : public QPushButton
{
    Q_OBJECT
    Q_PROPERTY(QString kind READ kind WRITE setKind)

public:
    explicit GlyphButton(QWidget* parent = nullptr);

    QString kind() const { return kind_; }
    void setKind(const QString& kind);

    // Whether Enter on a control that is not a button presses this button.
    // Kept here: Qt's own default flag is cleared whenever a button outside a
    // dialog loses the focus.
    bool isDefaultButton() const { return defaultButton_; }

private:
    void onClicked();

    QString kind_;
    bool defaultButton_ = false;
};

} // namespace platform
