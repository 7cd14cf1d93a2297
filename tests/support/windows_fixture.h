#pragma once

// Both windows as the program creates them, on Qt's offscreen platform, with
// what a test needs to watch them: the error boxes that would have been shown,
// the files the main window's player opened and played, and whether the
// program asked to end.

#include "app/unit2.h"
#include "motion/unit1.h"
#include "platform/errorboundary.h"
#include "platform/media/mediaplayer.h"
#include "platform/media/mediaservice.h"
#include "platform/testseams.h"

#include <QColor>
#include <QImage>
#include <QStringList>
#include <memory>

class WindowsFixture
{
public:
    explicit WindowsFixture(platform::MediaSettings settings = {})
        : media(std::move(settings))
    {
        previous_ = platform::TestSeams::setErrorReporter([this](const platform::ErrorReport& report) {
            (report.shown ? errors : quiet).append(report.text);
        });
        splash_ = std::make_unique<TForm2>();
        Form2 = splash_.get();
        platform::MediaPlayer::setService(*splash_, media);
        main_ = std::make_unique<TForm1>();
        Form1 = main_.get();
        platform::MediaPlayer::setService(*main_, media);
        QObject::connect(Form2, &platform::Form::closed, [this] { programEnded = true; });
        QObject::connect(Form1->MediaPlayer1, &platform::MediaPlayer::Opened,
                         [this](const QString& file) { opened.append(file); });
        QObject::connect(Form1->MediaPlayer1, &platform::MediaPlayer::Played,
                         [this](const QString& file) { played.append(file); });
    }

    ~WindowsFixture()
    {
        main_.reset();
        splash_.reset();
        Form1 = nullptr;
        Form2 = nullptr;
        platform::TestSeams::setErrorReporter(previous_);
    }

    WindowsFixture(const WindowsFixture&) = delete;
    WindowsFixture& operator=(const WindowsFixture&) = delete;

    // Starts the program's life: the splash shows; a click on it brings the main window.
    void ShowSplash() { Form2->show(); }
    void ShowMainWindow()
    {
        ShowSplash();
        Form2->Panel1Click();
    }

    // The field's pixels as they stand on the paint box.
    static QImage Field() { return platform::TestSeams::picture(*Form1->PaintBox1); }

    // Which pixels of the field are red, as a rectangle (empty if none). A
    // picture with red anywhere outside that rectangle, or with any colour but
    // navy and red, makes `clean` false.
    struct Square
    {
        QRect rect;
        bool clean = true;
    };
    static Square RedSquare(const QImage& field)
    {
        Square square;
        for (int y = 0; y < field.height(); ++y)
            for (int x = 0; x < field.width(); ++x) {
                const QRgb pixel = field.pixel(x, y) & 0xFFFFFF;
                if (pixel == 0xFF0000)
                    square.rect |= QRect(x, y, 1, 1);
                else if (pixel != 0x000080)
                    square.clean = false;
            }
        int red = 0;
        for (int y = square.rect.top(); y <= square.rect.bottom(); ++y)
            for (int x = square.rect.left(); x <= square.rect.right(); ++x)
                red += (field.pixel(x, y) & 0xFFFFFF) == 0xFF0000;
        if (red != square.rect.width() * square.rect.height())
            square.clean = false;
        return square;
    }

    // The windows' own media service; it goes after them. Their sounds go to
    // the test program's own sound server (sound_server.h), which is silent.
    platform::MediaService media;
    QStringList errors; // shown in a box
    QStringList quiet;  // ended their handler without a box (the same failure again)
    QStringList opened;
    QStringList played;
    bool programEnded = false;

private:
    platform::ErrorBoundary::Reporter previous_;
    std::unique_ptr<TForm2> splash_;
    std::unique_ptr<TForm1> main_;
};
