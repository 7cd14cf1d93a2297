#pragma once

#include <QList>
#include <QWidget>

class QKeyEvent;

namespace platform {

// A top-level window whose layout comes from a Qt Designer .ui file. The
// layout's data, beyond Qt's own properties, carries:
//   on the window: OnCreate, OnShow, OnClose, OnKeyDown (handler slot names),
//                  BorderStyle ("bsDialog": fixed size, no minimise/maximise),
//                  Position ("poDesktopCenter": centred at its first showing);
//   on controls:   their events' handler names, and references to other
//                  controls by name (a media player's Display).
//
// The window keeps the keyboard rules its handlers are written for:
//   - OnKeyDown runs only while the window itself holds the focus, never for a
//     key that a focused control ignores;
//   - on a focused control the arrow keys move the focus along the tab order
//     (Right and Down forwards, Left and Up backwards);
//   - disabling the focused control gives the focus to the window itself;
//   - when the window becomes active and no control holds the focus, the first
//     control in tab order that can take it does;
//   - of two enabled buttons sharing a mnemonic, the earlier one takes it;
//   - the keys the window captures (setCapturedKeys) reach OnKeyDown whichever
//     of its controls holds the focus; the control never sees them.
class Form : public QWidget
{
    Q_OBJECT

public:
    explicit Form(QWidget* parent = nullptr);

    // The 16-bit virtual-key code OnKeyDown receives for a Qt key.
    static quint16 virtualKey(int qtKey);

    // Qt keys that go to OnKeyDown even while a control holds the focus,
    // whatever modifiers are held. None by default.
    void setCapturedKeys(const QList<int>& qtKeys) { capturedKeys_ = qtKeys; }

signals:
    // The window has been closed: its close handler let the close go on.
    void closed();
    // The window is on screen and painted: once after each showing, from the
    // event loop, after the paint that followed its first exposure. Work that
    // would compete with putting the window up can wait for this.
    void shownOnScreen();

protected:
    // Called by a window's constructor once its layout has been set up:
    // applies the window settings, binds the references, runs OnCreate.
    void loadLayout();

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyWindowSettings();
    void bindReferences();
    void watchControls();
    void centreOnDesktop();
    bool moveFocusWithArrow(QWidget* control, int key);
    bool takeAmbiguousMnemonic(QObject* control, QEvent* event);
    bool pressDefaultButton(QWidget* control, int key);
    bool sendCapturedKey(QKeyEvent* event);

    bool centreAtFirstShow_ = false;
    bool shownBefore_ = false;
    QList<int> capturedKeys_;
};

} // namespace platform
