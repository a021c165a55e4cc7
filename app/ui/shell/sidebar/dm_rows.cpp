/*
 * Builds the direct-conversation rows of the wide and the narrow sidebar and opens the
 * conversation a row stands for. Both kinds of row get name, presence and status through the same
 * small helpers, so their fallbacks agree. A press on the picture or on the drawn letters of the
 * name is taken by an event filter and opens the person; a press beside them reaches the row,
 * which lets the open server go and then selects the channel in a background coroutine. The wide
 * row also listens to the presence signal and rebuilds its children when what it shows has
 * changed, while the narrow row is assembled once from the presence held at that moment.
 */
#include "ui/shell/sidebar/dm_rows.h"

#include "core/async/async.h"
#include "core/models/user.h"
#include "state/chat/chat_state.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/menus/context_region.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/show_profile.h"
#include "ui/people/user_actions.h"
#include "ui/people/user_badges.h"
#include "ui/shell/mobile_panels.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// Looks the recipient up by id in the session's presences. No state, no recipient or an entry that
// is not a map all end as nullopt, which dmRowStatus() turns into offline.
std::optional<JsonMap> dmRowPresence(PlimorContext &context, const Channel &channel)
{
    PlimorState *state = context.app();
    const std::optional<JsonMap> recipient = channel.recipient();
    if (!state || !recipient)
        return std::nullopt;
    const Json &presence = state->session().presences()[string((*recipient)[u"id"])];
    return presence.isMap() ? std::optional<JsonMap>(*presence.asMap()) : std::nullopt;
}

// Offline is the fallback twice: for no presence at all, and as the default for the status field
// of a presence that is there.
QString dmRowStatus(const std::optional<JsonMap> &presence)
{
    return presence ? string((*presence)[u"status"], u"offline"_s) : u"offline"_s;
}

QString dmRowName(PlimorContext &context, const Channel &channel)
{
    const QString name = channel.name();
    return name.isEmpty() ? context.t(u"loading"_s) : name;
}

// Callers dereference the recipient without a further test once this is true, so the has_value()
// check has to stay part of it.
bool dmRowWithPerson(const Channel &channel)
{
    return channel.type() == u"dm" && channel.recipient().has_value();
}

// A row kept through a change of the list holds the record it was built
// with; the conversation opens on the one the state holds now.
Channel currentConversation(PlimorState &state, const Channel &channel)
{
    for (const Channel &held : state.directMessages().dms())
        if (held.id() == channel.id())
            return held;
    // The conversation has left the list since the row was built; the row's own record is then
    // what is left to open.
    return channel;
}

} // namespace

// Put the returned widget in the layout, not `row`: with a recipient the row has moved inside the
// new region. The recipient alone decides here, not the channel's type.
QWidget *withPersonMenu(PlimorContext &context, const Channel &channel, QWidget *row, bool longPress)
{
    const std::optional<JsonMap> recipient = channel.recipient();
    if (!recipient)
        return row;
    PlimorContext *plimor = &context;
    const User user(*recipient);
    // The callback runs after this function has returned, so it holds the row weakly and gives an
    // empty menu once the row is gone.
    QPointer<QWidget> target(row);
    return new ContextRegion(
        context, longPress,
        [plimor, target, user] {
            return target ? userContextActions(*plimor, target->window(), user) : QList<MenuAction>();
        },
        row);
}

namespace {

// One line of plain text that ends in an ellipsis when it does not fit.
class DmRowLine : public QLabel {
public:
    DmRowLine(const QString &text, QFont font, QColor colour) : QLabel(text)
    {
        // QLabel otherwise guesses whether a text is markup; a name with tags in it would be
        // measured as rich text although paintEvent() draws it letter by letter.
        setTextFormat(Qt::PlainText);
        setFont(font);
        // Ignoring the hint lets the layout make the label narrower than its text. With the usual
        // policy a long name would widen the row instead of being elided.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, colour);
        setPalette(palette);
    }

    // Where the text is drawn: from the left edge as far as the letters go.
    QRect drawnRect() const
    {
        // Elides with the same font and width as paintEvent(), so the hit area matches what is
        // seen. In a label 200 wide, a name 60 wide answers from x 0 to 59.
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width());
        return QRect(0, 0, std::min(width(), fontMetrics().horizontalAdvance(shown)), height());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, width()));
    }
};

// Opens the conversation's person from the picture or the drawn name; the
// press stays with them, so the row under them does not open the
// conversation. Beside the name's letters the press goes on to the row.
class DmRowProfileTap : public QObject {
public:
    // The watched widget is also the parent, so the filter goes with it when a rebuild replaces
    // the picture or name. The cast tells the two uses apart: a DmRowLine counts with its drawn
    // letters, another widget with its whole rectangle.
    DmRowProfileTap(PlimorContext &context, User user, QWidget *target)
        : QObject(target),
          _context(context),
          _user(std::move(user)),
          _line(dynamic_cast<DmRowLine *>(target))
    {
        target->installEventFilter(this);
        // Over a name the cursor depends on the position, so moves are needed without a held
        // button; a picture keeps one cursor throughout.
        if (_line)
            target->setMouseTracking(true);
        else
            target->setCursor(Qt::PointingHandCursor);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = static_cast<QWidget *>(watched);
        const auto hits = [this, widget](QEvent *mouse) {
            const QPoint at = static_cast<QMouseEvent *>(mouse)->position().toPoint();
            return _line ? _line->drawnRect().contains(at) : widget->rect().contains(at);
        };
        switch (event->type()) {
        case QEvent::MouseMove:
            if (_line) {
                if (hits(event))
                    widget->setCursor(Qt::PointingHandCursor);
                else
                    widget->unsetCursor();
            }
            return false;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            // A double click arrives in place of the second press and is treated like one.
            // Returning true keeps the event from the row; returning false lets it travel on.
            _pressed = hits(event);
            return _pressed;
        case QEvent::MouseButtonRelease:
            if (!std::exchange(_pressed, false))
                return false;
            // If the pointer left the letters while the button was down, the profile stays closed,
            // yet the release is still consumed, because the row never got the press that belongs
            // to it.
            if (hits(event))
                runInBackground(showProfile(widget, &_context, _user), u"profile"_s);
            return true;
        default:
            return false;
        }
    }

private:
    PlimorContext &_context;
    User _user;
    DmRowLine *_line;
    bool _pressed = false;
};

} // namespace

void openConversation(PlimorContext &context, QWidget *view, const Channel &channel)
{
    PlimorState *state = context.app();
    if (!state)
        return;
    state->navigation().setGuild(std::nullopt);
    // The held record is looked up now and copied into the action, which therefore does not depend
    // on the row living until the selection is done.
    const ActionFactory action = [state, current = currentConversation(*state, channel)]() -> QCoro::Task<> {
        co_await state->chat().selectChannel(current);
    };
    runInBackground(perform(view, &context, action), u"conversation"_s);
}

DesktopDmRow::DesktopDmRow(PlimorContext &context, Channel channel, bool selected, QWidget *parent)
    : PControl(context, {}, parent),
      _channel(std::move(channel)),
      _selected(selected)
{
    setObjectName(u"dm-row-"_s + _channel.id());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(dmRowName(context, _channel));
    QPointer<DesktopDmRow> self(this);
    setOnPressed([self] {
        if (self)
            openConversation(self->context(), self, self->_channel);
    });
    // Runs before the notifier is added, so _shownPresence already describes the children when the
    // first signal arrives.
    rebuild();
    if (PlimorState *state = context.app())
        _presenceWatch = state->batcher().bindablePresenceSignal().addNotifier([this] { presenceChanged(); });
}

void DesktopDmRow::presenceChanged()
{
    const std::optional<JsonMap> presence = this->presence();
    // This also ends a delayed retry: if the presence has gone back to what is shown while the
    // button was held, nothing is rebuilt.
    if (std::pair(dmRowStatus(presence), _channel.dmSubtitle(presence)) == _shownPresence)
        return;
    // A rebuild while a button is held would take away the widget that has
    // the press, and the click with it: the person's card would not open.
    if (QGuiApplication::mouseButtons() != Qt::NoButton) {
        // One timer at a time: signals that come during the wait add no other. After 50 ms the
        // check starts over with the presence of that moment, and a button still held leads to
        // another wait.
        if (!std::exchange(_presenceWaits, true))
            QTimer::singleShot(50, this, [this] {
                _presenceWaits = false;
                presenceChanged();
            });
        return;
    }
    rebuild();
}

std::optional<JsonMap> DesktopDmRow::presence() const
{
    return dmRowPresence(context(), _channel);
}

void DesktopDmRow::rebuild()
{
    PlimorContext &plimor = context();
    const ColorScheme &colors = plimor.colors();
    retireChildren(this);
    // A widget takes a new layout only when it has none, so the old one must go first. Deleting a
    // layout leaves its widgets alone, which is why the children are retired separately.
    delete layout();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(10);
    const std::optional<JsonMap> presence = this->presence();
    // Taken from the same presence the children below are built from; otherwise presenceChanged()
    // would compare against something not on show.
    _shownPresence = {dmRowStatus(presence), _channel.dmSubtitle(presence)};
    const std::optional<JsonMap> recipient = _channel.recipient();
    if (dmRowWithPerson(_channel)) {
        _avatar = new UserAvatar(plimor, User(*recipient), 32, dmRowStatus(presence), plimor.surfaces().low);
    } else {
        Avatar::Options options;
        options.name = _channel.name();
        options.imageUrl = recipient ? string((*recipient)[u"avatar_url"]) : QString();
        options.size = 32;
        _avatar = new Avatar(plimor, options);
    }
    _avatar->setObjectName(u"dm-row-avatar"_s);

    _name = new DmRowLine(dmRowName(plimor, _channel),
                          plimor.font(plimor.theme().text.bodyMedium.withSize(14).withWeight(600)), colors.onSurface);
    _name->setObjectName(u"dm-row-name"_s);
    auto *first = new QHBoxLayout;
    first->setSpacing(4);
    // The name gets all the free width, so its label is often much wider than its letters; that is
    // why taps go by the drawn text.
    first->addWidget(_name, 1);
    if (recipient)
        first->addWidget(new UserBadges(plimor, User(*recipient)));

    auto *text = new QVBoxLayout;
    text->setSpacing(0);
    text->addStretch();
    text->addLayout(first);
    const QString subtitle = _channel.dmSubtitle(presence);
    // The earlier line was just retired. With an empty subtitle no new one follows, and
    // subtitleLabel() must not hand out the old one.
    _subtitle = nullptr;
    if (!subtitle.isEmpty()) {
        _subtitle =
            new DmRowLine(subtitle, plimor.font(plimor.theme().text.bodySmall.withSize(12)), colors.onSurfaceVariant);
        _subtitle->setObjectName(u"dm-row-subtitle"_s);
        text->addWidget(_subtitle);
    }
    text->addStretch();
    row->addWidget(_avatar, 0, Qt::AlignVCenter);
    row->addLayout(text, 1);
    if (recipient) {
        new DmRowProfileTap(plimor, User(*recipient), _avatar);
        new DmRowProfileTap(plimor, User(*recipient), _name);
    }
    update();
}

QSize DesktopDmRow::sizeHint() const
{
    // Scales below 1 do not shrink the row: 0.8 still gives 42, while 1.25 gives 52.5, rounded up
    // to 53.
    return {220, int(std::ceil(42 * std::max<qreal>(PDesktopMetrics::scale(context()), 1)))};
}

void DesktopDmRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = Qt::transparent;
    if (_selected)
        fill = context().surfaces().accentContainer;
    else if (underMouse() || isDown())
        fill = context().surfaces().highest;
    // Selection wins over hover and press; an idle row keeps the transparent fill, whose alpha of
    // 0 skips the painting.
    if (fill.alpha() > 0) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(path, fill);
    }
}

QWidget *narrowConversationRow(PlimorContext &context, const Channel &channel, bool selected)
{
    PlimorContext *plimor = &context;
    const std::optional<JsonMap> presence = dmRowPresence(context, channel);
    PlimorTile::Options options;
    if (channel.type() == u"dm")
        options.subtitle = channel.dmSubtitle(presence);
    options.dense = true;
    options.selected = selected;
    options.contentPadding = QMargins(7, 0, 7, 0);
    const std::optional<JsonMap> recipient = channel.recipient();
    if (dmRowWithPerson(channel)) {
        auto *avatar = new UserAvatar(context, User(*recipient), 29, dmRowStatus(presence));
        avatar->setObjectName(u"dm-row-avatar"_s);
        options.leading = avatar;
    } else {
        Avatar::Options avatar;
        avatar.name = channel.name();
        avatar.imageUrl = recipient ? string((*recipient)[u"avatar_url"]) : QString();
        avatar.size = 29;
        avatar.presence = u"online"_s;
        options.leading = new Avatar(context, avatar);
    }
    auto *row = new PlimorTile(context, dmRowName(context, channel), options);
    QPointer<PlimorTile> target(row);
    row->setOnPressed([plimor, channel, target] {
        if (!target)
            return;
        if (PlimorState *state = plimor->app())
            state->navigation().setGuild(std::nullopt);
        // The panel is switched before the selection starts, so it does not wait for the
        // coroutine.
        if (MobilePanels *panels = MobilePanels::maybeOf(target))
            panels->showPanel(0);
        if (PlimorState *state = plimor->app()) {
            const ActionFactory action = [state, current = currentConversation(*state, channel)]() -> QCoro::Task<> {
                co_await state->chat().selectChannel(current);
            };
            runInBackground(perform(target.data(), plimor, action), u"conversation"_s);
        }
    });
    row->setObjectName(u"dm-row-"_s + channel.id());
    if (dmRowWithPerson(channel))
        new DmRowProfileTap(context, User(*recipient), options.leading);
    auto *padded = new QWidget;
    auto *box = new QVBoxLayout(padded);
    // The 3 pixels below lie outside both tile and menu region: they separate the rows and answer
    // no press.
    box->setContentsMargins(0, 0, 0, 3);
    box->addWidget(withPersonMenu(context, channel, row, true));
    return padded;
}

} // namespace plimor

#include "moc_dm_rows.cpp"
