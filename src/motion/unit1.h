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
    void FormCreate();
    void FormShow();
    void FormClose();
    void FormKeyDown(quint16 Key, Qt::KeyboardModifiers Shift);
    void PaintBox1Paint();
    void PaintBox1MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void BitBtn2Click();
    void BitBtn3Click();
    void Timer1Timer();
    void BitBtn4Click();
    void Timer2Timer();

private:
    rules::FieldSize Field() const;
    rules::Point Object() const;
    void PlaceObject(rules::Point at);
    void EnableButtons(bool enabled);

    std::optional<sound::Cues> cues_;
};

extern TForm1* Form1;
