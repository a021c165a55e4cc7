#include "ui/people/person_region.h"

#include "core/async/async.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/menus/context_region.h"
#include "ui/kit/phone/mobile_group.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/user_actions.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int personSheetPadding = 16;

} // namespace

LongPressDetector::LongPressDetector(std::function<void()> onLongPress, QWidget *child, QWidget *parent)
    : QWidget(parent),
      _press([onLongPress = std::move(onLongPress)](QPointF) {
          if (onLongPress)
              onLongPress();
      })
{
    setObjectName(u"person-long-press"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child)
        layout->addWidget(child);
    // Presses land on the child (a button, a field) and stay its own; the
    // detector only watches the ones that land inside it.
    watchPresses(this, [this](const QMouseEvent &mouse) { _press.feed(mouse); });
}

PersonRegion::PersonRegion(PlimorContext &context, User user, QWidget *child, std::optional<JsonMap> member,
                           QWidget *parent)
    : QWidget(parent),
      _context(context),
      _user(std::move(user)),
      _member(std::move(member)),
      _child(child)
{
    setObjectName(u"person-region"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The child stands alone until the region first shows: a long list
    // builds and measures rows it never shows, and the form that follows
    // the window is only of use on screen.
    if (_child)
        layout->addWidget(_child);
}

void PersonRegion::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (_wide)
        arrange();
}

void PersonRegion::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The form follows the window, whose width may change while the
    // region keeps its own size.
    if (QWidget *top = window(); top != this && top != _watchedWindow) {
        if (_watchedWindow)
            _watchedWindow->removeEventFilter(this);
        _watchedWindow = top;
        top->installEventFilter(this);
    }
    arrange();
}

bool PersonRegion::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _watchedWindow && event->type() == QEvent::Resize)
        arrange();
    return QWidget::eventFilter(watched, event);
}

void PersonRegion::arrange()
{
    const bool wide = desktopPopovers(this);
    if (_wide == wide)
        return;
    _wide = wide;
    // The child moves from the old form to the new one.
    if (_child)
        _child->setParent(this);
    delete _region;
    _region = nullptr;
    _detector = nullptr;
    const auto actions = [this] {
        // The window, not the region: a menu outlives a rebuilt row.
        return userContextActions(_context, window(), _user, _member);
    };
    if (wide) {
        _region = new ContextRegion(_context, true, actions, _child, this);
    } else {
        QPointer<PersonRegion> self(this);
        _detector = new LongPressDetector(
            [self] {
                if (self)
                    runInBackground(showUserActionsSheet(self->window(), &self->_context, self->_user, self->_member),
                                    u"user actions sheet"_s);
            },
            _child);
        _region = new ContextRegion(_context, false, actions, _detector, this);
    }
    layout()->addWidget(_region);
    // Made while the region shows: shown now, not a turn of the event loop
    // later, so that the row never lays out or paints without its child.
    _region->show();
    if (_child)
        _child->show();
}

QCoro::Task<> showUserActionsSheet(QPointer<QWidget> context, PlimorContext *plimor, User user,
                                   std::optional<JsonMap> member)
{
    if (!context || !plimor)
        co_return;
    const QList<MenuAction> actions = userContextActions(*plimor, context->window(), user, member);
    const MobileSheetBuilder body = [actions](PlimorContext &sheetContext, QScrollArea *controller) -> QWidget * {
        auto *padded = new QWidget;
        padded->setObjectName(u"user-actions-sheet"_s);
        auto *column = new QVBoxLayout(padded);
        column->setContentsMargins(personSheetPadding, personSheetPadding, personSheetPadding, personSheetPadding);
        QList<QWidget *> rows;
        QPointer<QScrollArea> sheetScroll(controller);
        for (const MenuAction &action : actions) {
            if (action.isDivider())
                continue;
            MobileGroupRow::Options options;
            options.icon = action.icon;
            // Row builders are for the desktop menu: here every entry is a
            // plain row, so the volume entries open their dialogs.
            options.onTap = [sheetScroll, run = action.onSelected] {
                if (sheetScroll)
                    if (MobileSheetRoute *route = MobileSheetRoute::of(sheetScroll))
                        route->close();
                if (run)
                    run();
            };
            auto *row = new MobileGroupRow(sheetContext, sheetContext.t(action.id), options);
            row->setObjectName(u"sheet-"_s + action.id);
            rows.append(row);
        }
        column->addWidget(new MobileGroup(sheetContext, rows));
        column->addStretch(1);
        return padded;
    };
    co_await showMobileSheet(context, plimor, body, user.name());
}

} // namespace plimor

#include "moc_person_region.cpp"
