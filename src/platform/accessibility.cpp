#include "platform/accessibility.h"

#include "platform/panel.h"

#include <QAccessibleWidget>

namespace platform {
namespace {

// Hidden by the layout itself, rather than not shown yet.
bool hiddenForGood(const QWidget* widget)
{
    return widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide);
}

// A widget whose accessible children are the child widgets a user can meet.
class Container : public QAccessibleWidget
{
public:
    Container(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    int childCount() const override { return int(children().size()); }

    QAccessibleInterface* child(int index) const override
    {
        const QList<QWidget*> shown = children();
        return index >= 0 && index < shown.size() ? QAccessible::queryAccessibleInterface(shown.at(index))
                                                  : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child ? int(children().indexOf(child->object())) : -1;
    }

private:
    QList<QWidget*> children() const
    {
        QList<QWidget*> shown;
        for (QObject* object : widget()->children()) {
            auto* child = qobject_cast<QWidget*>(object);
            if (child && !child->isWindow() && !hiddenForGood(child))
                shown.append(child);
        }
        return shown;
    }
};

// The panel as one thing to press; the clip inside it is its picture.
class PanelInterface : public QAccessibleWidget
{
public:
    explicit PanelInterface(Panel* panel) : QAccessibleWidget(panel, QAccessible::Pane) {}

    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& actionName) override
    {
        if (actionName != pressAction()) {
            QAccessibleWidget::doAction(actionName);
            return;
        }
        // Later, from the event loop: the click's handler may open windows or
        // an error box, which must not run inside the screen reader's call.
        QMetaObject::invokeMethod(static_cast<Panel*>(widget()), &Panel::click, Qt::QueuedConnection);
    }
};

QAccessibleInterface* platformInterface(const QString& className, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    if (className == QLatin1String("platform::Form"))
        return new Container(widget, QAccessible::Window);
    if (className == QLatin1String("platform::Panel"))
        return new PanelInterface(static_cast<Panel*>(widget));
    if (className == QLatin1String("platform::PaintBox"))
        return new Container(widget, QAccessible::Canvas);
    return nullptr;
}

} // namespace

void InstallAccessibility()
{
    QAccessible::installFactory(platformInterface);
}

} // namespace platform
