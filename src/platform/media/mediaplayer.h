#pragma once

#include "platform/media/mediaerror.h"

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

namespace platform {

class MediaService;
class Track;

// A media player component: opens one file at a time (a sound, or a clip whose
// picture is drawn into the Display widget) and plays it.
//
// It is a widget only so that a window's layout can hold it like any other
// control; it is never visible itself. It does its work through the media
// service it is given (setService(), before the first Open()), which must
// outlive it. Every call is made on the GUI thread, and only Open() (and
// Play() of a sound whose stream was given back, and a play cut off by the
// sound server, which waits for a fresh stream) waits, at most the service's
// open timeout.
//
// A file it has opened stays ready with the service after Close(), so
// opening it again (a sound cue played once more) costs next to nothing as
// long as the file is unchanged: a sound is kept decoded in memory, with its
// stream on the sound server for a moment after it stopped; a clip stays
// prerolled.
class MediaPlayer : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString FileName READ FileName WRITE setFileName)

public:
    explicit MediaPlayer(QWidget* parent = nullptr);
    ~MediaPlayer() override; // closes an open file; its pipelines are torn down in the background

    void setService(MediaService* service);
    // Hands `service` to every player inside `window`.
    static void setService(QWidget& window, MediaService& service);

    // The file the next Open() opens; a backslash counts as a path separator.
    // A relative name resolves against the current directory, except that
    // "Media_Files\..." falls back to the program's own media folder where the
    // current directory has none (see mediafolder.h).
    QString FileName() const;
    void setFileName(const QString& fileName);

    // The widget a clip's picture is drawn into, at the clip's own size at the
    // widget's top-left corner unless DisplayRect says otherwise.
    QWidget* Display() const;
    void setDisplay(QWidget* display);

    // Where in Display the picture goes. Applied only while a file with video
    // is open; ignored (and forgotten) otherwise.
    QRect DisplayRect() const;
    void setDisplayRect(const QRect& rect);

    // Closes what is open, then opens FileName synchronously: returns when the
    // file is ready to play, or throws MediaError. Never blocks longer than
    // the service's open timeout, knocking on a restarting sound server
    // included; a termination signal ends the wait with InterruptedError. A
    // file changed on disk since it was last opened (another device, inode,
    // size, times or permissions) is opened afresh. While the sound server is
    // known not to answer (an earlier wait on it ran out and it has not
    // answered since), a sound fails at once with the same timeout text. A
    // file that failed on its own (unreadable, not a sound) fails again,
    // unchanged, with RepeatedError: the user is told once.
    void Open();
    // Starts playback from the start (or, after Stop(), from where it
    // stopped, however long ago) and returns. Throws MediaError "No MCI
    // device open" when nothing is open.
    void Play();
    // Stops playback without waiting. Throws like Play().
    void Stop();
    // Closes the open file, if any, cutting off its sound. Never throws.
    void Close();

    bool isOpen() const;
    // True from Play() until the file has played to its end or failed, Stop() or Close().
    bool isPlaying() const;

signals:
    void Opened(const QString& fileName); // Open() succeeded
    void Played(const QString& fileName); // Play() started playback
    void Finished();                      // the open file played to its end
    // Playback of the open file failed after Play(): `message` is what the
    // user reads. isPlaying() is false from here on, as after Finished().
    void Failed(const QString& message);
    void FrameShown(); // a new clip frame reached Display

private:
    friend struct TestSeams;

    MediaService& service() const;

    MediaService* service_ = nullptr;
    QString fileName_;
    QPointer<QWidget> display_;
    QRect displayRect_;
    Track* current_ = nullptr; // lent by the service while open
};

} // namespace platform
