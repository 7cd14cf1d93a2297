#include "app/unit2.h"

#include "motion/unit1.h"
#include "platform/mediaplayer.h"

#include <QTimer>

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* parent) : platform::Form(parent)
{
    setupUi(this);
    LoadLayout();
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

void TForm2::CloseAfter(const platform::MediaPlayer& sound)
{
    if (!sound.isPlaying()) {
        close();
        return;
    }
    connect(&sound, &platform::MediaPlayer::Finished, this, &QWidget::close, Qt::SingleShotConnection);
    QTimer::singleShot(FarewellBoundMs, this, &QWidget::close);
}
