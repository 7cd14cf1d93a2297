#pragma once

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <chrono>
#include <map>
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
// control; it is never visible itself. Every call is made on the GUI thread,
// and none of them waits on GStreamer or the sound server without a bound:
// the state changes run on the media thread (see mediathread.h), and only
// Open() and Stop() wait for theirs, at most openTimeout() and a moment for
// the media thread to answer.
//
// Each file it has opened stays prepared after Close(), so opening it again
// (a sound cue played once more) costs next to nothing as long as the file
// is unchanged: a short sound is kept decoded in memory, a clip or a long
// sound prerolled. A prepared file gives its sound-server stream back a
// moment after it has stopped playing, so an idle program is not woken.
class MediaPlayer : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString FileName READ FileName WRITE setFileName)

public:
    explicit MediaPlayer(QWidget* parent = nullptr);
    ~MediaPlayer() override; // closes an open file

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
    // openTimeout(). A file changed on disk since it was last opened (another
    // device, inode, size, times or permissions) is opened afresh.
    void Open();
    // Starts playback from the start (or, after Stop(), from where it
    // stopped) and returns at once. Throws MediaError "No MCI device open"
    // when nothing is open.
    void Play();
    // Stops playback, returning when it has stopped or openTimeout() has
    // passed. Throws like Play().
    void Stop();
    // Closes the open file, if any, cutting off its sound. Never throws.
    void Close();

    bool isOpen() const;
    // True from Play() until the file has played to its end or failed, Stop() or Close().
    bool isPlaying() const;

    // How long Open() and Stop() wait at most (5 s).
    static std::chrono::milliseconds openTimeout();

    // Starts preparing a file in the background, also before any window
    // exists (the splash's clip while Qt starts up): its plugins are loaded
    // and it is brought to its first frame; a file with sound then gives its
    // sound-server stream back. The first Open() of that file, by any player,
    // takes it over if the file is unchanged. Special files and missing ones
    // are left alone.
    static void prepare(const QString& fileName);

    // Ends every wait of every player at once, now and from now on: Open()
    // then fails as if timed out. For the program's termination signal
    // handler; async-signal-safe.
    static void abortWaits() noexcept;

signals:
    void Opened(const QString& fileName); // Open() succeeded
    void Played(const QString& fileName); // Play() started playback
    void Finished();                      // the open file played to its end
    // Playback of the open file failed after Play(): `message` is the media
    // system's text. isPlaying() is false from here on, as after Finished().
    void Failed(const QString& message);
    void FrameShown(); // a new clip frame reached Display

private:
    friend struct TestSeams;
    // Where sound goes. Empty (the default) means the desktop's default output.
    static void setAudioOutput(const QString& sinkDescription);
    static QString audioOutput();
    static void setOpenTimeout(std::chrono::milliseconds timeout);

    class Track;
    Track& openTrack(const QString& path);
    void retire(Track* track);

    QString fileName_;
    QPointer<QWidget> display_;
    QRect displayRect_;
    std::map<QString, Track*> tracks_; // by absolute path; children of this object
    Track* current_ = nullptr;
};

} // namespace platform
