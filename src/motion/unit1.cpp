#include "motion/unit1.h"

#include "app/unit2.h"
#include "platform/errorboundary.h"
#include "platform/media/mediafolder.h"

TForm1* Form1 = nullptr;

namespace {

const QColor clNavy{0, 0, 128};
const QColor clRed{255, 0, 0};

// The square reaches this far left of and above its centre; it is one pixel
// shorter to the right and below.
constexpr int squareReach = 5;
constexpr int squareSide = 10;

const QString keyboardHint = QStringLiteral("<Esc> - выход.");

// What steers the square in keyboard mode, wherever the focus has gone.
const QList<int> steeringKeys = {Qt::Key_Left, Qt::Key_Up, Qt::Key_Right, Qt::Key_Down, Qt::Key_Escape};

} // namespace

TForm1::TForm1(QWidget* parent) : platform::Form(parent)
{
    setupUi(this);
    MediaPlayer1->setFileName(StartUpSoundFileName());
    cues_.emplace(*MediaPlayer1, *CheckBox1);
    loadLayout();
}

QString TForm1::StartUpSoundFileName()
{
    return platform::MediaFolder() + QStringLiteral("/Windows XP - запуск.wav");
}

rules::FieldSize TForm1::Field() const
{
    return {PaintBox1->width(), PaintBox1->height()};
}

rules::Point TForm1::Object() const
{
    return {ObjectX, ObjectY};
}

void TForm1::PlaceObject(rules::Point at)
{
    ObjectX = at.x;
    ObjectY = at.y;
}

void TForm1::Ris(const QColor& color)
{
    PaintBox1->SetBrushColor(color);
    PaintBox1->FillRect(QRect(ObjectX - squareReach, ObjectY - squareReach, squareSide, squareSide));
}

void TForm1::FormCreate()
{
    PlaceObject(rules::Centre(Field()));
}

void TForm1::PaintBox1Paint()
{
    PaintBox1->SetBrushColor(clNavy);
    PaintBox1->FillRect(PaintBox1->rect());
    Ris(clRed);
}

void TForm1::FormShow()
{
    // Whatever the player names: at the first showing, the start-up sound.
    MediaPlayer1->Open();
    MediaPlayer1->Play();
}

void TForm1::FormClose()
{
    // The program is ending: nothing moves or sounds behind the farewell.
    Timer1->setEnabled(false);
    Timer2->setEnabled(false);
    // A farewell that cannot be played is reported, and the program ends all
    // the same: a broken sound file must not trap the user in the window.
    platform::ErrorBoundary::guard([this] { cues_->play(sound::Cue::Farewell); });
    Form2->endAfter(*MediaPlayer1);
}

void TForm1::BitBtn2Click()
{
    Timer1->setEnabled(true);
    cues_->play(sound::Cue::GoAuto);
}

void TForm1::BitBtn3Click()
{
    Timer1->setEnabled(false);
}

void TForm1::Timer1Timer()
{
    Ris(clNavy);
    const rules::Step step = rules::NextWalkStep(Walk);
    cues_->select(sound::Cue::Wall);
    for (const rules::WalkStage& stage : rules::WalkStages(Object(), step, Field())) {
        PlaceObject(stage.at);
        if (stage.pushedBack)
            cues_->play(sound::Cue::Wall);
    }
    Ris(clRed);
}

void TForm1::EnableButtons(bool enabled)
{
    for (QWidget* button : {BitBtn1, BitBtn2, BitBtn3, BitBtn4})
        button->setEnabled(enabled);
}

void TForm1::BitBtn4Click()
{
    cues_->play(sound::Cue::GoKey);
    // The clicked button held the focus; disabling it hands the focus to the
    // window, so the keys reach FormKeyDown.
    EnableButtons(false);
    Timer1->setEnabled(false);
    Timer2->setEnabled(false);
    Label1->SetCaption(keyboardHint);
    // Clicking the sound switch or switching windows moves the focus to a
    // control; the square must still answer the arrows and Esc.
    setCapturedKeys(steeringKeys);
}

void TForm1::FormKeyDown(quint16 Key, Qt::KeyboardModifiers)
{
    Ris(clNavy);
    cues_->select(sound::Cue::Wall);
    const rules::KeyOutcome outcome = rules::KeyMove(Object(), Key, Field());
    switch (outcome.kind) {
    case rules::KeyOutcome::GiveBack:
        EnableButtons(true);
        Label1->SetCaption(QString());
        setCapturedKeys({});
        break;
    case rules::KeyOutcome::Moved:
        PlaceObject(outcome.to);
        break;
    case rules::KeyOutcome::Refused:
        cues_->play(sound::Cue::Wall);
        break;
    case rules::KeyOutcome::Ignored:
        break;
    }
    Ris(clRed);
}

void TForm1::PaintBox1MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int X, int Y)
{
    TargetX = X;
    TargetY = Y;
    Timer2->setEnabled(true);
}

void TForm1::Timer2Timer()
{
    const rules::SeekOutcome outcome = rules::SeekTick(Object(), {TargetX, TargetY});
    if (outcome.arrived)
        Timer2->setEnabled(false);
    Ris(clNavy);
    PlaceObject(outcome.to);
    Ris(clRed);
}
