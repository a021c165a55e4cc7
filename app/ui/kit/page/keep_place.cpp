/*
 * Records the focus, scroll positions and typed text of a view, lets the caller remake its
 * widgets, and puts the record back on the new ones. Text returns straight after the remake;
 * scrolling and focus wait for a zero timer, and a scroll bar whose range is still too short waits
 * further in scrollWhenReachable().
 */
#include "ui/kit/page/keep_place.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QHash>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>

#include <memory>

namespace plimor {

namespace {

// Holds values and no widget pointers, since the remake may delete the widgets they came from.
// `scrolled` pairs the vertical value with the horizontal one, in findChildren() order.
struct Place {
    QString focused;
    QList<std::pair<int, int>> scrolled;
    // Typed text and the cursor in it, by the field's object name.
    QHash<QString, std::pair<QString, int>> typed;
};

Place placeIn(QWidget *view)
{
    Place place;
    QWidget *focus = QApplication::focusWidget();
    // A widget is not its own ancestor, so focus on `view` itself is not recorded.
    if (focus && view->isAncestorOf(focus))
        place.focused = focus->objectName();
    for (const QAbstractScrollArea *area : view->findChildren<QAbstractScrollArea *>())
        place.scrolled.append({area->verticalScrollBar()->value(), area->horizontalScrollBar()->value()});
    // Fields are matched by name afterwards, so unnamed ones are left out. If two share a name,
    // the later one's text replaces the earlier one's.
    for (const QLineEdit *field : view->findChildren<QLineEdit *>())
        if (!field->objectName().isEmpty() && !field->isReadOnly())
            place.typed.insert(field->objectName(), {field->text(), field->cursorPosition()});
    return place;
}

// Sets `bar` to `target` now, or once the range reaches it: rows that lay
// themselves out by their width grow it only later.
void scrollWhenReachable(QScrollBar *bar, int target)
{
    // setValue() clamps to the range: asking for 800 while the maximum is 300 would leave the bar
    // at 300. The wait ends at the first maximum of 800 or more.
    if (bar->maximum() >= target) {
        bar->setValue(target);
        return;
    }
    // The lambda needs its own connection to end it, and that exists only once connect() has
    // returned; hence the shared holder.
    auto reached = std::make_shared<QMetaObject::Connection>();
    *reached = QObject::connect(bar, &QScrollBar::rangeChanged, bar, [bar, target, reached](int, int maximum) {
        if (maximum < target)
            return;
        // Ended after one use, so that later range changes do not pull the person back to the old
        // position.
        QObject::disconnect(*reached);
        bar->setValue(target);
    });
}

} // namespace

void remakeKeepingPlace(QWidget *view, const std::function<void()> &remake)
{
    const Place place = placeIn(view);
    remake();
    for (QLineEdit *field : view->findChildren<QLineEdit *>()) {
        const auto typed = place.typed.constFind(field->objectName());
        // A field that already reads the same is left alone, as setText() would clear its
        // selection and undo history.
        if (typed == place.typed.cend() || field->text() == typed->first)
            continue;
        field->setText(typed->first);
        field->setCursorPosition(typed->second);
    }
    // After the new widgets are laid out: a scroll bar has its range only
    // then.
    QTimer::singleShot(0, view, [view = QPointer<QWidget>(view), place] {
        if (!view)
            return;
        const QList<QAbstractScrollArea *> areas = view->findChildren<QAbstractScrollArea *>();
        // Stops at the shorter list, as the remake may have added or dropped scroll areas.
        for (qsizetype i = 0; i < areas.size() && i < place.scrolled.size(); ++i) {
            scrollWhenReachable(areas[i]->verticalScrollBar(), place.scrolled[i].first);
            scrollWhenReachable(areas[i]->horizontalScrollBar(), place.scrolled[i].second);
        }
        if (place.focused.isEmpty())
            return;
        // Several widgets may share the name; the first one that is visible and accepts focus gets
        // it.
        for (QWidget *again : view->findChildren<QWidget *>(place.focused))
            if (again->isVisible() && again->focusPolicy() != Qt::NoFocus) {
                again->setFocus(Qt::OtherFocusReason);
                return;
            }
    });
}

} // namespace plimor
