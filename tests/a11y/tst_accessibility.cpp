// What a user without a mouse, or with a screen reader, meets: the splash
// passed from the keyboard, and the accessibility tree of both windows as Qt
// hands it to the desktop's accessibility bus (offscreen; the AT-SPI test
// reads the same tree through the bus from outside the program).

#include "platform/accessibility.h"
#include "windows_fixture.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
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
    // Every control a user meets, named in the window's language; the sound
    // player and the two timers are not there.
    const QList<Node> expected = {
        {QAccessible::Canvas, QStringLiteral("Поле")},
        {QAccessible::StaticText, QStringLiteral("Подсказка")},
        {QAccessible::Button, QStringLiteral("Закрыть")},
        {QAccessible::Button, QStringLiteral("Автодвижение")},
        {QAccessible::Button, QStringLiteral("Стоп")},
        {QAccessible::Button, QStringLiteral("Управление клавишами")},
        {QAccessible::CheckBox, QStringLiteral("Звук")},
    };
    QCOMPARE(ChildrenOf(Form1), expected);
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(Form1);
    for (int i = 0; i < window->childCount(); ++i)
        QCOMPARE(window->indexOfChild(window->child(i)), i);
    QCOMPARE(window->indexOfChild(QAccessible::queryAccessibleInterface(Form1->Timer1)), -1);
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

// The hint's words reach a screen reader as the label's description, and
// leave with it.
void AccessibilityTest::hintReachesScreenReaders()
{
    WindowsFixture windows;
    windows.ShowMainWindow();
    QAccessibleInterface* hint = QAccessible::queryAccessibleInterface(Form1->Label1);
    QCOMPARE(hint->text(QAccessible::Description), QString());
    Form1->BitBtn4->click();
    QCOMPARE(hint->text(QAccessible::Description), QStringLiteral("<Esc> - выход."));
    QTest::keyClick(Form1, Qt::Key_Escape);
    QCOMPARE(hint->text(QAccessible::Description), QString());
}

QTEST_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
