/*
 * Opens a person's profile on one of four surfaces and keeps the caller waiting until that surface
 * ends. showProfile chooses: where desktopPopovers holds, the anchored card or the full profile;
 * for everything left over, a dialog or a layer, by window width. Dialog and layer both take their
 * content from the one registered page builder and hand it a callback that closes the surface.
 * setProfilePageBuilder therefore has to run before the first page is shown, or an empty widget
 * takes its place.
 */
#include "ui/people/show_profile.h"

#include "core/async/async.h"

#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/user_profile_card.h"

#include <QKeyEvent>
#include <QPalette>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int profileDialogWidth = 480;
constexpr int profileDialogWindowMargin = 70;

ProfilePageBuilder &pageBuilder()
{
    // A function-local static is built on first use, so registration works whatever the order in
    // which other static objects start. Until then it holds an empty function, which tests as
    // false.
    static ProfilePageBuilder builder;
    return builder;
}

QWidget *profilePage(PlimorContext &plimor, const User &user, const QString &initialTab, std::function<void()> close)
{
    if (pageBuilder())
        return pageBuilder()(plimor, user, initialTab, std::move(close));
    // Only a program without the profile screens gets here: an empty
    // surface, so that the dialog still closes as asked.
    auto *empty = new QWidget;
    empty->setObjectName(u"profile-page-missing"_s);
    return empty;
}

// The profile page in the standard dialog of a wide window.
QCoro::Task<> showProfilePageDialog(QPointer<QWidget> context, PlimorContext *plimor, User user, QString initialTab)
{
    // A window 700 high gives 630, one 60 high gives 0 rather than a negative height.
    const int maxHeight = std::max(0, context->window()->height() - profileDialogWindowMargin);
    const DialogBuilder builder = [plimor, maxHeight, user, initialTab](DialogRoute &route) -> QWidget * {
        auto *surface = new QWidget;
        surface->setObjectName(u"profile-page-dialog"_s);
        auto *column = new QVBoxLayout(surface);
        column->setContentsMargins(0, 0, 0, 0);
        // The page may keep its close callback longer than the route lives, so the callback holds
        // a guarded pointer and then does nothing.
        QPointer<DialogRoute> guard(&route);
        QWidget *page = profilePage(*plimor, user, initialTab, [guard] {
            if (guard)
                guard->close();
        });
        page->setFixedWidth(profileDialogWidth);
        page->setMaximumHeight(maxHeight);
        // The minimum never exceeds the maximum: with 630 available the page is at least 480 high,
        // with 430 available it is exactly 430.
        page->setMinimumHeight(std::min(maxHeight, profileDialogWidth));
        column->addWidget(page);
        return surface;
    };
    co_await plimorDialog(context, plimor, builder);
}

// The narrow window's pushed page: a layer over the whole window that keeps
// its state until its close icon or Escape ends it. It always starts on the
// main tab.
class ProfileLayer : public QWidget {
public:
    ProfileLayer(PlimorContext &plimor, QWidget *window, const User &user) : QWidget(window)
    {
        setObjectName(u"profile-page-layer"_s);
        // It lies over the whole window by design.
        markOverlay(this);
        setAttribute(Qt::WA_StyledBackground);
        setAutoFillBackground(true);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, plimor.colors().surface);
        setPalette(palette);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        QPointer<ProfileLayer> self(this);
        column->addWidget(profilePage(plimor, user, u"profileMain"_s, [self] {
            if (self)
                self->finish();
        }));
        // Qt does not resize a child along with its parent when no layout manages it, so the layer
        // watches the window's resize events.
        window->installEventFilter(this);
        setGeometry(window->rect());
    }

    // Runs its steps once, however often the close icon and Escape ask. Deletion is deferred
    // because the call can come from the page's own callback or from this widget's key handler,
    // which must return first.
    void finish()
    {
        if (_finished)
            return;
        _finished = true;
        hide();
        deleteLater();
        _done.setDone();
    }

    Completion<void> &done() { return _done; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parent() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        // The window still has to handle its own events, so nothing is filtered out.
        return false;
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape) {
            finish();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    bool _finished = false;
    Completion<void> _done;

public:
    // A window that closes takes the layer with it: its waiter ends too.
    ~ProfileLayer() override { _done.setDone(); }
};

QCoro::Task<> showProfileLayer(QPointer<QWidget> context, PlimorContext *plimor, User user)
{
    QWidget *window = context->window();
    auto *layer = new ProfileLayer(*plimor, window, user);
    layer->show();
    layer->raise();
    // Without the focus, Escape would go to the widget underneath and never reach keyPressEvent.
    layer->setFocus(Qt::OtherFocusReason);
    // Held by value in the coroutine, so the wait does not depend on a member of a layer that is
    // about to be deleted.
    Completion<void> done = layer->done();
    co_await done;
}

} // namespace

QCoro::Task<> showProfile(QPointer<QWidget> context, PlimorContext *plimor, User user, ProfileOpening opening)
{
    if (!context || !plimor)
        co_return;
    if (desktopPopovers(context)) {
        if (!opening.full) {
            const QRectF anchor = opening.anchor ? *opening.anchor : anchorRectOf(context);
            co_await showUserPopover(context, plimor, user, anchor, opening.member);
            co_return;
        }
        PlimorState *state = plimor->app();
        const std::optional<User> viewer = state ? state->session().user() : std::nullopt;
        const bool own = viewer && viewer->id() == user.id();
        // With no signed-in viewer `own` is false and the full profile opens. The viewer's own
        // profile goes on to the page below, unless a member record came with it.
        if (!own || opening.member) {
            co_await showFullUserProfile(context, plimor, user, opening.member);
            co_return;
        }
    }
    if (!context || !context->window())
        co_return;
    const int width = context->window()->width();
    // A width of 900 gets the dialog, 899 the layer. A width of zero or less says nothing about
    // the window and counts as wide. The layer is not given `initialTab`.
    if (width >= 900 || width <= 0)
        co_await showProfilePageDialog(context, plimor, user, opening.initialTab);
    else
        co_await showProfileLayer(context, plimor, user);
}

void setProfilePageBuilder(ProfilePageBuilder builder)
{
    pageBuilder() = std::move(builder);
}

} // namespace plimor
