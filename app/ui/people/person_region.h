#pragma once

#include "core/json/json.h"
#include "core/models/user.h"
#include "ui/kit/menus/context_region.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace plimor {

class PlimorContext;

// Watches presses over its child without taking them: the child still gets
// every press and click, and a press held in place calls `onLongPress`.
class LongPressDetector : public QWidget {
    Q_OBJECT

public:
    LongPressDetector(std::function<void()> onLongPress, QWidget *child, QWidget *parent = nullptr);

private:
    LongPressTracker _press;
};

// Any shown person (an avatar, a name, a row) with the user actions on it:
// in a wide window a right click or a long press opens the anchored menu at
// the pointer; in a narrow one a long press opens the actions sheet, and a
// right click the compact menu.
class PersonRegion : public QWidget {
    Q_OBJECT

public:
    PersonRegion(PlimorContext &context, User user, QWidget *child, std::optional<JsonMap> member = std::nullopt,
                 QWidget *parent = nullptr);

    const User &user() const { return _user; }
    // The menus' form, made when the region first shows; null before.
    ContextRegion *region() const { return _region; }
    // The narrow form's detector; null in a wide window.
    LongPressDetector *detector() const { return _detector; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The region's form follows the window's width.
    void arrange();

    PlimorContext &_context;
    User _user;
    std::optional<JsonMap> _member;
    QPointer<QWidget> _child;
    ContextRegion *_region = nullptr;
    LongPressDetector *_detector = nullptr;
    std::optional<bool> _wide;
    QPointer<QWidget> _watchedWindow;
};

// The phone sheet of the user actions, titled with the person's name. A
// tapped row closes the sheet before its action runs; the volume entries
// open their dialogs here. Completes when the sheet closes.
QCoro::Task<> showUserActionsSheet(QPointer<QWidget> context, PlimorContext *plimor, User user,
                                   std::optional<JsonMap> member = std::nullopt);

} // namespace plimor
