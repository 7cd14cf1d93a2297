#pragma once

#include "platform/form.h"
#include "ui_unit2.h"

namespace platform {
class MediaPlayer;
}

// The splash window: plays its clip until it is clicked, and is shown again
// for a moment when the program ends. Closing it ends the program.
class TForm2 : public platform::Form, public Ui::TForm2
{
    Q_OBJECT

public:
    explicit TForm2(QWidget* parent = nullptr);

    // Closes this window, ending the program, once `sound` has played to its
    // end - or at once if it is not playing. Waits at most FarewellBoundMs.
    void CloseAfter(const platform::MediaPlayer& sound);
    static constexpr int FarewellBoundMs = 4000;

public slots:
    void FormShow();
    void Panel1Click();
};

extern TForm2* Form2;
