#include "sound/cues.h"

#include "platform/mediaplayer.h"

#include <QAbstractButton>

namespace sound {
namespace {

struct CueEntry
{
    Cue cue;
    const char* file;
    bool obeysSwitch;
};

constexpr CueEntry table[] = {
    {Cue::Farewell, "Media_Files\\BYEBYE.WAV", false},
    {Cue::GoAuto, "Media_Files\\WATCHTHIS.WAV", true},
    {Cue::GoKey, "Media_Files\\bell.wav", true},
    {Cue::Wall, "Media_Files\\YOULLREGRETTHAT.WAV", true},
};

const CueEntry& entryOf(Cue cue)
{
    for (const CueEntry& entry : table)
        if (entry.cue == cue)
            return entry;
    Q_UNREACHABLE();
}

} // namespace

QString FileOf(Cue cue)
{
    return QString::fromLatin1(entryOf(cue).file);
}

bool ObeysSwitch(Cue cue)
{
    return entryOf(cue).obeysSwitch;
}

Cues::Cues(platform::MediaPlayer& player, const QAbstractButton& soundSwitch)
    : player_(player), switch_(soundSwitch)
{
}

void Cues::Name(Cue cue)
{
    player_.setFileName(FileOf(cue));
}

void Cues::Play(Cue cue)
{
    if (ObeysSwitch(cue) && !switch_.isChecked())
        return;
    Name(cue);
    player_.Open();
    player_.Play();
}

} // namespace sound
