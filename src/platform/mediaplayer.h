#pragma once

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <chrono>
#include <memory>
#include <stdexcept>

namespace platform {

// The player's failure. Its message is what the user reads in the error box:
// GStreamer's own text for the failure where it gives one.
class MediaError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A media player component: opens one file at a time (a sound, or a clip whose
// picture is drawn into the Display widget) and plays it through GStreamer.
//
// It is a widget only so that a window's layout can hold it like any other
// control; it is never visible itself. Every call is made on the GUI thread;
// GStreamer's streaming threads never touch this object directly.
class MediaPlayer : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString FileName READ FileName WRITE SetFileName)

public:
    explicit MediaPlayer(QWidget* parent = nullptr);
    ~MediaPlayer() override; // closes an open file

    // The file the next Open() opens. A relative name resolves against the
    // current directory; a backslash counts as a path separator.
    QString FileName() const;
    void SetFileName(const QString& fileName);

    // The widget a clip's picture is drawn into, at the clip's own size at the
    // widget's top-left corner unless DisplayRect says otherwise.
    QWidget* Display() const;
    void SetDisplay(QWidget* display);

    // Where in Display the picture goes. Applied only while a file with video
    // is open; ignored (and forgotten) otherwise.
    QRect DisplayRect() const;
    void SetDisplayRect(const QRect& rect);

    // Closes what is open, then opens FileName synchronously: returns when the
    // file is ready to play, or throws MediaError. Never blocks longer than
    // OpenTimeout().
    void Open();
    // Starts playback and returns at once. Throws MediaError "No MCI device
    // open" when nothing is open.
    void Play();
    // Stops playback, returning when it has stopped. Throws like Play().
    void Stop();
    // Closes the open file, if any. Never throws.
    void Close();

    bool IsOpen() const;
    // True from Play() until the file has played to its end or failed, Stop() or Close().
    bool IsPlaying() const;

    // Where sound goes. Empty (the default) means the desktop's default output;
    // tests pass a GStreamer sink description such as "fakesink sync=true".
    static void SetAudioOutput(const QString& sinkDescription);
    static QString AudioOutput();

    static std::chrono::milliseconds OpenTimeout();
    static void SetOpenTimeout(std::chrono::milliseconds timeout);

signals:
    void Opened(const QString& fileName); // Open() succeeded
    void Played(const QString& fileName); // Play() started playback
    void Finished();                      // the open file played to its end
    // Playback of the open file failed after Play(): `message` is the media
    // system's text. IsPlaying() is false from here on, as after Finished().
    void Failed(const QString& message);
    void FrameShown(); // a new clip frame reached Display

private:
    class Session;
    QString fileName_;
    QPointer<QWidget> display_;
    QRect displayRect_;
    std::unique_ptr<Session> session_;
};

} // namespace platform
