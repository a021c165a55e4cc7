/*
 * Installs one accessibility factory that answers for class names kept in a set, giving their
 * widgets an interface that is invisible and has no children. Types should be registered before
 * their widgets are first queried, since Qt keeps an interface once it is made.
 */
#include "ui/kit/controls/hidden_from_readers.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMetaObject>
#include <QSet>
#include <QString>

namespace plimor {

namespace {

class HiddenAccessible : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget *widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        return state;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
};

// Read on the thread that asks for interfaces, the one that owns the widgets.
QSet<QString> &hiddenTypes()
{
    static QSet<QString> types;
    return types;
}

QAccessibleInterface *hiddenAccessible(const QString &className, QObject *object)
{
    // Qt asks again with each base class name, so types derived from a registered one are hidden
    // too, unless a factory answers for them first.
    if (object->isWidgetType() && hiddenTypes().contains(className))
        return new HiddenAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

void hideFromScreenReaders(const QMetaObject &type)
{
    // The static initialiser installs the factory once, however many types are registered.
    static const bool installed = [] {
        QAccessible::installFactory(hiddenAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    hiddenTypes().insert(QString::fromLatin1(type.className()));
}

} // namespace plimor
