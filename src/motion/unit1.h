#pragma once

#include "motion/rules.h"
#include "platform/form.h"
#include "sound/cues.h"
#include "ui_unit1.h"

#include <optional>

// The main window: a navy field with a red square that moves by a random
// walk, by the arrow keys, or towards a point pressed with the mouse.
class TForm1 : public platform::Form, public Ui::TForm1
{
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);

    // The start-up sound, in the program's media folder: the player's file
    // when the window is made.
    static QString StartUpSoundFileName();

    // The square's centre and the point seeking heads for, in field pixels.
    int ObjectX = 0;
    int ObjectY = 0;
    int TargetX = 0;
    int TargetY = 0;
    // The walk's generator; its WalkSeed is carried from tick to tick.
    rules::WalkRandom Walk;

    // Paints the square in `color` at the current centre.
    void Ris(const QColor& color);

public slots:
    // Form1, "Графика. Движение объекта.", created: centres the square.
    void FormCreate();
    // Form1 shown: plays the start-up sound.
    void FormShow();
    // Form1 closed ("&Close" or the title bar): the farewell, then the end.
    void FormClose();
    // Form1 key down: the arrows steer and Esc gives the buttons back.
    void FormKeyDown(quint16 Key, Qt::KeyboardModifiers Shift);
    // PaintBox1, the navy field, to be repainted: field and square afresh.
    void PaintBox1Paint();
    // PaintBox1 pressed: sets the point the square seeks.
    void PaintBox1MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    // BitBtn2, "&Go Auto": starts the random walk.
    void BitBtn2Click();
    // BitBtn3, "Stop": stops the random walk.
    void BitBtn3Click();
    // Timer1, every 100 ms while walking: one random step.
    void Timer1Timer();
    // BitBtn4, "&Go Key": hands the arrow keys and Esc to the square.
    void BitBtn4Click();
    // Timer2, every 100 ms while seeking: one step towards the pressed point.
    void Timer2Timer();

private:
    rules::FieldSize Field() const;
    rules::Point Object() const;
    void PlaceObject(rules::Point at);
    void EnableButtons(bool enabled);

    std::optional<sound::Cues> cues_;
};

extern TForm1* Form1;
