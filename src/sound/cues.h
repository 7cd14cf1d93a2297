#pragma once

#include <QString>

class QAbstractButton;

namespace platform {
class MediaPlayer;
}

namespace sound {

// The short sounds of the main window.
enum class Cue
{
    Farewell, // the window is being closed
    GoAuto,   // the random walk starts
    GoKey,    // keyboard steering starts
    Wall,     // the square hit an edge
};

// The file a cue plays, named relative to the program's working directory.
QString fileOf(Cue cue);
// Whether the sound switch silences the cue.
bool obeysSwitch(Cue cue);

// Plays the main window's cues through its one player, so a new cue cuts off
// the one still playing. The sound switch is read afresh for every cue.
class Cues
{
public:
    Cues(platform::MediaPlayer& player, const QAbstractButton& soundSwitch);

    // The player's file becomes the cue's file; nothing plays.
    void select(Cue cue);
    // Plays the cue from its start, unless the switch silences it. Throws the
    // player's error when the file cannot be opened.
    void play(Cue cue);

private:
    platform::MediaPlayer& player_;
    const QAbstractButton& switch_;
};

} // namespace sound
