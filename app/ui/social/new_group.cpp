/*
 * Lets the user tick friends and starts a group conversation with them, in a popover or in a
 * dialog. Each click goes through one picking function into the list of picked ids, and both the
 * tick shown and the create button follow that list. Creating posts the ids, adds the new channel
 * to the direct messages unless it is there, selects it and then closes the surroundings. The
 * dialog doesn't know what it sits in: whoever builds it passes the function that closes it.
 */
#include "ui/social/new_group.h"

#include "core/json/readers.h"
#include "core/models/channel.h"
#include "core/models/user.h"
#include "data/http/http_api.h"
#include "state/chat/chat_state.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/theme/plimor_context.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int anchoredWidth = 440;
constexpr int dialogColumnWidth = 350;

// The id names the row's check box and goes into the request; the label is only shown.
struct Candidate {
    QString id;
    QString label;
};

// Keeps the order of the relationship list and takes only entries of type "friend". It is read
// once, as the dialog is built; with no app state the result is empty and the create button stays
// disabled.
QList<Candidate> candidates(PlimorContext &context)
{
    QList<Candidate> friends;
    PlimorState *state = context.app();
    if (!state)
        return friends;
    for (const Json &entry : state->directMessages().relationships()) {
        const JsonMap relationship = object(entry);
        if (string(relationship[u"type"]) != u"friend")
            continue;
        const User user(object(relationship[u"user"]));
        friends.append({user.id(), user.name()});
    }
    return friends;
}

// A friend's row: the whole row takes the click, not only the box and the
// name (a stretched check box answers only inside its text), and the box
// is drawn in the theme's colours.
class GroupFriendBox : public QCheckBox {
public:
    GroupFriendBox(PlimorContext &context, const QString &label) : QCheckBox(label), _context(context)
    {
        setFont(context.font(context.theme().text.bodyMedium));
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(label);
        // The same height as in sizeHint(), so the two change together: a font 18 pixels high
        // gives 30 and is raised to 32, one of 24 gives 36.
        setMinimumHeight(std::max(32, fontMetrics().height() + 12));
        // It paints its own label: a screen reader is told it by name.
        setAccessibleName(label);
    }

    QSize sizeHint() const override
    {
        return QSize(groupBoxSide + 12 + fontMetrics().horizontalAdvance(text()) + 8,
                     std::max(32, fontMetrics().height() + 12));
    }

protected:
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The colours are read at each paint, while the font was set once in the constructor.
        const ColorScheme &colours = _context.colors();
        if (underMouse() || hasFocus()) {
            QPainterPath row;
            row.addRoundedRect(QRectF(rect()), 6, 6);
            painter.fillPath(row, _context.theme().hoverColor);
        }
        const QRectF box(6, (height() - groupBoxSide) / 2.0, groupBoxSide, groupBoxSide);
        QPainterPath square;
        square.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        const bool on = isChecked();
        const QColor ink = isEnabled() ? colours.primary : colours.onSurfaceVariant;
        if (on)
            painter.fillPath(square, ink);
        painter.setPen(QPen(on ? ink : colours.onSurfaceVariant, 1.5));
        painter.drawPath(square);
        if (on) {
            QPainterPath tick;
            // Measured from the corner of the 18-pixel box, the tick runs from (4, 9) down to
            // (7.5, 13.5) and up to (14.5, 4.5).
            tick.moveTo(box.left() + 4, box.center().y());
            tick.lineTo(box.left() + 7.5, box.bottom() - 4.5);
            tick.lineTo(box.right() - 3.5, box.top() + 4.5);
            painter.setPen(QPen(colours.onPrimary, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPath(tick);
        }
        painter.setPen(isEnabled() ? colours.onSurface : colours.onSurfaceVariant);
        // The box ends at 6 + 18 = 24, so the label starts at 36 and stops 4 pixels short of the
        // right edge. A longer name is cut with an ellipsis. The local `text` hides the method,
        // hence `this->text()` below.
        const QRect text = rect().adjusted(int(box.right()) + 12, 0, -4, 0);
        painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                         fontMetrics().elidedText(this->text(), Qt::ElideRight, text.width()));
    }

private:
    static constexpr int groupBoxSide = 18;
    PlimorContext &_context;
};

// The friends' rows: as tall as they are up to `cap`, and scrolling past
// it, so a long friends list never squeezes its rows into each other.
class FriendRows : public QScrollArea {
public:
    // `rows` must come with its layout already set, since sizeHint() reads that layout without a
    // check. The scroll area takes ownership of it.
    FriendRows(PlimorContext &context, QWidget *rows, int cap) : _cap(cap)
    {
        setObjectName(u"group-friend-rows"_s);
        setWidget(rows);
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
        rows->setAutoFillBackground(false);
        themeScrollBars(this, context);
        // The height hint is the upper limit: a tall window does not stretch the area past its
        // rows, and a short one can shrink it down to minimumSizeHint().
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    }

    // Whole rows up to the cap: a row cut at the edge hides its box.
    QSize sizeHint() const override
    {
        const QSize rows = widget()->sizeHint();
        const QLayout *column = widget()->layout();
        int shown = 0;
        for (int index = 0; index < column->count(); ++index) {
            const QLayoutItem *item = column->itemAt(index);
            // The stretch at the end of the column has no widget and doesn't count as a row.
            if (!item->widget())
                continue;
            // Spacing counts only between rows. With rows of 32, a spacing of 4 and a cap of 400,
            // eleven rows reach 392 and a twelfth would reach 428, so the hint is 392.
            const int bottom = shown + (shown > 0 ? column->spacing() : 0) + item->sizeHint().height();
            if (bottom > _cap)
                break;
            shown = bottom;
        }
        // The scroll bar's width is always included, so its appearing takes nothing from the
        // names. If not even the first row fits, or there is none, the column's own height counts,
        // up to the cap.
        return {rows.width() + verticalScrollBar()->sizeHint().width(),
                shown > 0 ? shown : std::min(rows.height(), _cap)};
    }
    // At most 108 pixels, which holds three rows of 32 with their spacing (104). A shorter list
    // asks only for its own height.
    QSize minimumSizeHint() const override { return {0, std::min(sizeHint().height(), minimumRows)}; }

private:
    // Three rows stay in view however short the window.
    static constexpr int minimumRows = 3 * 36;
    int _cap;
};

} // namespace

void pickGroupFriend(QStringList &picked, const QString &userId, bool checked)
{
    // With the list full, a tick on a further friend falls through to the removal below, which
    // finds nothing to remove: the list stays as it was, and the caller sees that the friend is
    // not in it.
    if (checked && picked.size() < groupFriendLimit) {
        if (!picked.contains(userId))
            picked.append(userId);
        return;
    }
    picked.removeAll(userId);
}

namespace detail {

// `close` must hold a function, as it is called without a check. `parent` also supplies the window
// whose height limits the rows.
GroupDialog::GroupDialog(PlimorContext &context, bool anchored, std::function<void()> close, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _close(std::move(close))
{
    setObjectName(u"group-dialog"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    QLabel *title =
        plainLabel(context, context.t(u"newGroup"_s), context.theme().text.titleMedium, context.colors().onSurface);
    title->setObjectName(u"group-dialog-title"_s);
    column->addWidget(title);
    auto *rows = new QWidget;
    auto *rowColumn = new QVBoxLayout(rows);
    rowColumn->setContentsMargins(0, 0, 0, 0);
    rowColumn->setSpacing(4);
    for (const Candidate &candidate : candidates(context)) {
        auto *box = new GroupFriendBox(context, candidate.label);
        box->setObjectName(u"group-friend-"_s + candidate.id);
        const QString id = candidate.id;
        // `clicked` comes from the user's click and not from setChecked(), so toggled() can
        // correct the box without being called again.
        connect(box, &QCheckBox::clicked, this, [this, id](bool checked) { toggled(id, checked); });
        rowColumn->addWidget(box);
    }
    rowColumn->addStretch();
    // The rows scroll within half the window (800 pixels stand for a window
    // not known yet).
    const QWidget *top = parent ? parent->window() : nullptr;
    const int room = top && top->height() > 0 ? top->height() : 800;
    auto *scroll = new FriendRows(context, rows, std::max(120, room / 2));
    if (!anchored)
        scroll->setFixedWidth(dialogColumnWidth);
    column->addWidget(scroll);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    auto *cancel = new PButton(
        context, u"cancel"_s, [this] { _close(); }, std::nullopt, true);
    cancel->setObjectName(u"group-dialog-cancel"_s);
    buttons->addWidget(cancel);
    _create = new PButton(context, u"newGroup"_s);
    QPointer<GroupDialog> self(this);
    _create->setOnPressedAsync([self]() -> QCoro::Task<> {
        if (self)
            co_await self->create();
    });
    _create->setObjectName(u"group-dialog-create"_s);
    // Whether the button is busy decides whether it is enabled, so it is worked out again at both
    // the start and the end of a request.
    connect(_create, &PButton::busyChanged, this, [this] { refreshButton(); });
    buttons->addWidget(_create);
    column->addLayout(buttons);
    refreshButton();
}

QCheckBox *GroupDialog::box(const QString &userId) const
{
    // Finds the box by the name the constructor gave it, so the prefix must match there. Null for
    // an id with no row.
    return findChild<QCheckBox *>(u"group-friend-"_s + userId);
}

void GroupDialog::toggled(const QString &userId, bool checked)
{
    pickGroupFriend(_picked, userId, checked);
    // The click has already changed the box. Setting it from the list takes the tick back when the
    // limit refused the friend.
    if (QCheckBox *shown = box(userId))
        shown->setChecked(_picked.contains(userId));
    refreshButton();
}

bool GroupDialog::creating() const
{
    return _create->busy();
}

void GroupDialog::refreshButton()
{
    _create->setEnabled(!_picked.isEmpty() && !_create->busy());
}

// Works on copies of the picks and the context, because the dialog can be closed while the request
// runs. Closing happens inside the action, so an exception before that point leaves the dialog
// open with its picks.
QCoro::Task<> GroupDialog::create()
{
    if (_picked.isEmpty())
        co_return;
    QPointer<GroupDialog> self(this);
    PlimorContext *plimor = &_context;
    const QStringList picked = _picked;
    const ActionFactory action = [self, plimor, picked]() -> QCoro::Task<> {
        PlimorState *state = plimor->app();
        if (!state)
            co_return;
        JsonList recipients;
        for (const QString &id : picked)
            recipients.append(Json(id));
        // Picks "a" and "b" send type "group_dm" with recipients ["a", "b"], in the order they
        // were ticked.
        const Json body = JsonMap{{u"type"_s, u"group_dm"_s}, {u"recipients"_s, recipients}};
        const Json reply = co_await state->services().rest().request(HttpMethod::Post, u"/dms"_s, body);
        const JsonMap record = object(reply);
        const Channel channel(record);
        DirectMessagesState &direct = state->directMessages();
        bool listed = false;
        // The channel may already be in the list when the reply is handled; appending it again
        // would list the conversation twice.
        for (const Channel &dm : direct.dms())
            listed = listed || dm.id() == channel.id();
        if (!listed) {
            QList<Channel> dms = direct.dms();
            dms.append(channel);
            direct.setDms(dms);
        }
        state->navigation().setGuild(std::nullopt);
        co_await state->chat().selectChannel(channel);
        // The conversation is open by now whether or not the dialog still exists; only the toast
        // and the closing need it.
        if (!self)
            co_return;
        // Shown before the close, while the dialog it is given still stands.
        if (record[u"pending_invite_count"].toNumber() > 0)
            showPToast(self, *plimor, plimor->t(u"socialInviteSent"_s));
        self->_close();
    };
    const QPointer<QWidget> asking(this);
    co_await perform(asking, plimor, action);
}

} // namespace detail

QCoro::Task<> newGroup(QPointer<QWidget> context, PlimorContext *plimor)
{
    if (!context || !plimor)
        co_return;
    if (desktopPopovers(context)) {
        const QRectF anchor = anchorRectOf(context);
        QPointer<QWidget> holder;
        const MenuBuilder builder = [plimor]() -> QWidget * {
            // Made empty and filled below, because the dialog's close function needs a pointer to
            // the panel first.
            auto *panel = new PMenuPanel(*plimor, {}, anchoredWidth, QMargins(16, 16, 16, 16));
            panel->setObjectName(u"group-panel"_s);
            QPointer<PMenuPanel> guard(panel);
            auto *dialog = new detail::GroupDialog(*plimor, true, [guard] {
                // Runs at the click, when the panel sits inside its route; while the builder runs
                // it has no parent to walk up to.
                for (QWidget *up = guard; up; up = up->parentWidget())
                    if (auto *route = qobject_cast<AnchoredMenuRoute *>(up)) {
                        route->close();
                        return;
                    }
            });
            panel->column()->layout()->addWidget(dialog);
            return panel;
        };
        co_await showAnchoredMenu(anchor, builder, context, plimor);
        co_return;
    }
    const DialogBuilder builder = [plimor](DialogRoute &route) -> QWidget * {
        // The close function may be called after the route is gone, and then does nothing.
        QPointer<DialogRoute> guard(&route);
        auto *surface = new DialogCard(*plimor);
        surface->setObjectName(u"group-dialog-surface"_s);
        auto *column = new QVBoxLayout(surface);
        column->setContentsMargins(24, 24, 24, 24);
        // Made over the route, whose window bounds the rows; the column then
        // takes it.
        column->addWidget(new detail::GroupDialog(
            *plimor, false,
            [guard] {
                if (guard)
                    guard->close();
            },
            &route));
        return surface;
    };
    co_await plimorDialog(context, plimor, builder);
}

} // namespace plimor
