#include "app/unit2.h"

#include "motion/unit1.h"
#include "platform/media/mediafolder.h"
#include "platform/media/mediaplayer.h"

#include <QTimer>

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* parent) : platform::Form(parent)
{
    setupUi(this);
    MediaPlayer1->setFileName(ClipFileName());
    loadLayout();
}

QString TForm2::ClipFileName()
{
    return platform::MediaFolder() + QStringLiteral("/speedis.avi");
}

void TForm2::FormShow()
{
    // The player is still closed here and ignores the rectangle: the clip
    // keeps its own size at the panel's top-left.
    MediaPlayer1->setDisplayRect(Panel1->rect());
    MediaPlayer1->Open();
    MediaPlayer1->Play();
}

void TForm2::Panel1Click()
{
    // The main window has been closed for good; the splash only waits for the
    // farewell. Keys that press the panel end here too.
    if (ending_)
        return;
    // Without a playable clip the player never opened; the main window must
    // still be reachable.
    if (MediaPlayer1->isOpen()) {
        MediaPlayer1->Stop();
        MediaPlayer1->Close();
    }
    hide();
    Form1->show();
    Form1->raise();
    Form1->activateWindow();
}

void TForm2::endAfter(const platform::MediaPlayer& farewell)
{
    ending_ = true;
    show();
    // Checked after the show: the clip's opening may have outlasted the farewell.
    if (!farewell.isPlaying()) {
        close();
        return;
    }
    // Whichever comes first ends the program; the user may have closed the
    // splash already, which ended it at once.
    const auto end = [this] {
        if (isVisible())
            close();
    };
    connect(&farewell, &platform::MediaPlayer::Finished, this, end);
    connect(&farewell, &platform::MediaPlayer::Failed, this, end);
    QTimer::singleShot(farewellBoundMs, this, end);
}
