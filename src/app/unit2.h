#pragma once

#include "platform/form.h"
#include "ui_unit2.h"

namespace platform {
class MediaPlayer;
}

// The splash window: plays its clip until it is clicked, and is shown again
// while the program ends. Closing it ends the program.
class TForm2 : public platform::Form, public Ui::TForm2
{
    Q_OBJECT

public:
    explicit TForm2(QWidget* parent = nullptr);

    // Ends the program through this window: shows it again, then closes it
    // once `farewell` has played to its end or failed while playing - at once
    // if it is not playing - and after farewellBoundMs at the latest. From
    // here on the program is ending: a click on the splash does nothing.
    void endAfter(const platform::MediaPlayer& farewell);
    static constexpr int farewellBoundMs = 4000;

    // The clip the splash plays, in the program's media folder: its player's
    // file, and what main() starts loading before the window exists.
    static QString ClipFileName();

public slots:
    // OnShow: the window titled "ЛР14. Видеозаставка." is shown; its clip plays in Panel1.
    void FormShow();
    // Panel1's OnClick: a click anywhere on the splash brings the main window.
    void Panel1Click();

private:
    bool ending_ = false;
};

extern TForm2* Form2;
