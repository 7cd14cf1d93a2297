#include "sound/cues.h"

#include "platform/media/mediaplayer.h"

#include <QAbstractButton>
#include <stdexcept>
#include <string>

namespace sound {
namespace {

struct CueFile
{
    const char* file;
    bool obeysSwitch;
};

// No default case: a cue added to the enum without a line here is a
// -Wswitch warning at compile time.
CueFile cueFile(Cue cue)
{
    switch (cue) {
    case Cue::Farewell:
        return {"Media_Files\\BYEBYE.WAV", false};
    case Cue::GoAuto:
        return {"Media_Files\\WATCHTHIS.WAV", true};
    case Cue::GoKey:
        return {"Media_Files\\bell.wav", true};
    case Cue::Wall:
        return {"Media_Files\\YOULLREGRETTHAT.WAV", true};
    }
    // Only a value cast from outside the enum gets here.
    throw std::invalid_argument("no sound for cue " + std::to_string(int(cue)));
}

} // namespace

QString fileOf(Cue cue)
{
    return QString::fromLatin1(cueFile(cue).file);
}

bool obeysSwitch(Cue cue)
{
    return cueFile(cue).obeysSwitch;
}

Cues::Cues(platform::MediaPlayer& player, const QAbstractButton& soundSwitch)
    : player_(player), switch_(soundSwitch)
{
}

void Cues::select(Cue cue)
{
    player_.setFileName(fileOf(cue));
}

void Cues::play(Cue cue)
{
    if (obeysSwitch(cue) && !switch_.isChecked())
        return;
    select(cue);
    player_.Open();
    player_.Play();
}

} // namespace sound
