// The benchmark's peer: the splash done the obvious way with Qt Multimedia
// (QMediaPlayer + QVideoWidget + QAudioOutput), playing the same clip in a
// window of the same size and, once it is shown, the same start-up sound, so
// motion-demo's start-up and memory can be set against it.
#include <QApplication>
#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoWidget>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3)
        return 2;
    QWidget window;
    window.setWindowTitle(QStringLiteral("motion-demo peer"));
    window.resize(244, 189);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* video = new QVideoWidget(&window);
    layout->addWidget(video);

    QMediaPlayer clip;
    clip.setVideoOutput(video);
    clip.setSource(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    QMediaPlayer sound;
    QAudioOutput output;
    sound.setAudioOutput(&output);
    sound.setSource(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])));

    window.show();
    clip.play();
    sound.play();
    return app.exec();
}
