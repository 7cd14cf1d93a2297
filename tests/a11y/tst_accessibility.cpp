// What a user without a mouse, or with a screen reader, meets: the splash
// passed from the keyboard, and the accessibility tree of both windows as Qt
// hands it to the desktop's accessibility bus (offscreen; the AT-SPI test
// reads the same tree through the bus from outside the program).

#include "platform/accessibility.h"
#include "sound_server.h"
#include "windows_fixture.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLabel>
#include <QTest>

namespace {

struct Node
{
    QAccessible::Role role;
    QString name;
};

bool operator==(const Node& a, const Node& b)
{
    return a.role == b.role && a.name == b.name;
}

char* toString(const Node& node)
{
    return QTest::toString(QStringLiteral("%1 \"%2\"").arg(int(node.role)).arg(node.name));
}

Node NodeOf(QAccessibleInterface* iface)
{
    return {iface->role(), iface->text(QAccessible::Name)};
}

QList<Node> ChildrenOf(QObject* object)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    QList<Node> nodes;
    for (int i = 0; i < iface->childCount(); ++i)
        nodes.append(NodeOf(iface->child(i)));
    return nodes;
}

QAccessibleActionInterface* ActionsOf(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object)->actionInterface();
}

// What a control shows as its caption, if it shows one.
QString CaptionOf(QObject* control)
{
    // A mnemonic's "&" shows as an underline (no caption here has a plain "&").
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        return button->text().remove(QLatin1Char('&'));
    if (auto* label = qobject_cast<QLabel*>(control))
        return label->text();
    return QString();
}

} // namespace

class AccessibilityTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { platform::InstallAccessibility(); }

    void splashTakesTheFocus();
    void splashKeyboardPass_data();
    void splashKeyboardPass();
    void splashTree();
    void splashPressAction();
    void mainWindowTree();
    void namesContainTheCaptions();
    void buttonsPressThroughTheirActions();
    void hintReachesScreenReaders();
};

void AccessibilityTest::splashTakesTheFocus()
{
    WindowsFixture windows;
    windows.ShowSplash();
    QVERIFY(QTest::qWaitForWindowActive(Form2));
    QCOMPARE(QApplication::focusWidget(), Form2->Panel1);
}

void AccessibilityTest::splashKeyboardPass_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("passes");
    QTest::newRow("Enter") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << true;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << true;
    QTest::newRow("Space") << int(Qt::Key_Space) << Qt::KeyboardModifiers() << true;
    QTest::newRow("Esc") << int(Qt::Key_Escape) << Qt::KeyboardModifiers() << false;
    QTest::newRow("a letter") << int(Qt::Key_A) << Qt::KeyboardModifiers() << false;
    QTest::newRow("Alt+Enter") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::AltModifier) << false;
}

// Enter or Space on the splash does what a click does: the main window comes.
void AccessibilityTest::splashKeyboardPass()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, passes);
    WindowsFixture windows;
    windows.ShowSplash();
    QVERIFY(QTest::qWaitForWindowActive(Form2));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
    QCOMPARE(Form1->isVisible(), passes);
    QCOMPARE(Form2->isVisible(), !passes);
    QVERIFY(windows.errors.isEmpty());
}

void AccessibilityTest::splashTree()
{
    WindowsFixture windows;
    windows.ShowSplash();
    QCOMPARE(NodeOf(QAccessible::queryAccessibleInterface(Form2)),
             (Node{QAccessible::Window, QStringLiteral("ЛР14. Видеозаставка.")}));
    // The panel is one thing to press; its player and clip are not in the tree.
    QCOMPARE(ChildrenOf(Form2), QList<Node>({{QAccessible::Pane, QStringLiteral("Видеозаставка")}}));
    QCOMPARE(ChildrenOf(Form2->Panel1), QList<Node>());
    QVERIFY(!QAccessible::queryAccessibleInterface(Form2->Panel1)->text(QAccessible::Description).isEmpty());
}

void AccessibilityTest::splashPressAction()
{
    WindowsFixture windows;
    windows.ShowSplash();
    QAccessibleActionInterface* actions = ActionsOf(Form2->Panel1);
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    QTRY_VERIFY(Form1->isVisible());
    QVERIFY(!Form2->isVisible());
    QVERIFY(windows.errors.isEmpty());
}

void AccessibilityTest::mainWindowTree()
{
    WindowsFixture windows;
    windows.ShowMainWindow();
    QCOMPARE(NodeOf(QAccessible::queryAccessibleInterface(Form1)),
             (Node{QAccessible::Window, QStringLiteral("Графика. Движение объекта.")}));
    // Every control a user meets, named as the screen shows it (the hint
    // says nothing yet); the sound player and the two timers are not there.
    const QList<Node> expected = {
        {QAccessible::Canvas, QStringLiteral("Поле")},   {QAccessible::StaticText, QString()},
        {QAccessible::Button, QStringLiteral("Close")},  {QAccessible::Button, QStringLiteral("Go Auto")},
        {QAccessible::Button, QStringLiteral("Stop")},   {QAccessible::Button, QStringLiteral("Go Key")},
        {QAccessible::CheckBox, QStringLiteral("Звук")},
    };
    QCOMPARE(ChildrenOf(Form1), expected);
    // Each button says what it does, in the window's language.
    for (QWidget* button : {Form1->BitBtn1, Form1->BitBtn2, Form1->BitBtn3, Form1->BitBtn4})
        QVERIFY(!QAccessible::queryAccessibleInterface(button)->text(QAccessible::Description).isEmpty());
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(Form1);
    for (int i = 0; i < window->childCount(); ++i)
        QCOMPARE(window->indexOfChild(window->child(i)), i);
    QCOMPARE(window->indexOfChild(QAccessible::queryAccessibleInterface(Form1->Timer1)), -1);
}

// A voice-control user says what the screen shows ("click Go Auto"): every
// control that shows a caption has it in its name, in the main window's
// every mode and on the splash.
void AccessibilityTest::namesContainTheCaptions()
{
    WindowsFixture windows;
    windows.ShowMainWindow();
    Form2->show();
    const auto check = [](const char* mode) {
        int captions = 0;
        for (QWidget* window : {static_cast<QWidget*>(Form1), static_cast<QWidget*>(Form2)}) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(window);
            QCOMPARE(iface->text(QAccessible::Name), window->windowTitle());
            for (int i = 0; i < iface->childCount(); ++i) {
                QAccessibleInterface* child = iface->child(i);
                const QString caption = CaptionOf(child->object());
                captions += !caption.isEmpty();
                QVERIFY2(child->text(QAccessible::Name).contains(caption),
                         qPrintable(QStringLiteral("%1: \"%2\" shows \"%3\"")
                                        .arg(QLatin1String(mode), child->text(QAccessible::Name), caption)));
            }
        }
        // The four buttons and the check box, and the hint when it shows.
        QVERIFY2(captions >= 5, mode);
    };
    check("buttons");
    Form1->BitBtn4->click();
    QVERIFY(!Form1->Label1->text().isEmpty());
    check("keyboard steering");
}

void AccessibilityTest::buttonsPressThroughTheirActions()
{
    WindowsFixture windows;
    windows.ShowMainWindow();
    ActionsOf(Form1->BitBtn2)->doAction(QAccessibleActionInterface::pressAction());
    QTRY_VERIFY(Form1->Timer1->isEnabled());
    QCOMPARE(windows.played.last(), QStringLiteral("Media_Files\\WATCHTHIS.WAV"));
    ActionsOf(Form1->BitBtn3)->doAction(QAccessibleActionInterface::pressAction());
    QTRY_VERIFY(!Form1->Timer1->isEnabled());
}

// The hint's words reach a screen reader as the label's name, and leave with
// it; what the label is for stays its description.
void AccessibilityTest::hintReachesScreenReaders()
{
    WindowsFixture windows;
    windows.ShowMainWindow();
    QAccessibleInterface* hint = QAccessible::queryAccessibleInterface(Form1->Label1);
    QCOMPARE(hint->text(QAccessible::Name), QString());
    QCOMPARE(hint->text(QAccessible::Description), QStringLiteral("Подсказка"));
    Form1->BitBtn4->click();
    QCOMPARE(hint->text(QAccessible::Name), QStringLiteral("<Esc> - выход."));
    QTest::keyClick(Form1, Qt::Key_Escape);
    QCOMPARE(hint->text(QAccessible::Name), QString());
    QCOMPARE(hint->text(QAccessible::Description), QStringLiteral("Подсказка"));
}

MOTION_DEMO_TEST_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
