/*
 * Shows one server invite as a card, fetches a missing preview and joins the server from its
 * button. A changed record raises `_generation`, takes a snapshot of the viewer and schedules a
 * fetch; the reply is applied only while generation, viewer and code still match. `rebuild` then
 * draws the card afresh from the preview, or from the given record when no preview may be shown.
 * Fetches and joins are static coroutines that may outlive the card, so they hold it by QPointer
 * and test it again after waiting.
 */
#include "ui/invites/invite_card.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/guild.h"
#include "data/http/api_error.h"
#include "data/repositories/guild_admin_api.h"
#include "state/plimor_state.h"
#include "state/servers/invites_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/official_badge.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/phone/mobile_cards.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// The server's banner at 16:9, cut to cover with rounded corners.
class InviteBanner : public QWidget {
public:
    InviteBanner(PlimorContext &context, const QString &url) : _context(context)
    {
        setObjectName(u"invite-card-banner"_s);
        const QColor fill = context.surfaces().raised;
        _picture = new RoundedPicture(context, url, 8, [fill](QPainter &painter, const QRectF &box) {
            QPainterPath path;
            path.addRoundedRect(box, 8, 8);
            painter.fillPath(path, fill);
        });
        _picture->setParent(this);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    bool hasHeightForWidth() const override { return true; }
    // Integer division rounds down: 400 wide gives 225, and 160 gives the 90 of the minimum size.
    int heightForWidth(int width) const override { return width * 9 / 16; }
    QSize sizeHint() const override { return {400, heightForWidth(400)}; }
    QSize minimumSizeHint() const override { return {160, 90}; }

protected:
    void resizeEvent(QResizeEvent *) override { _picture->setGeometry(rect()); }

private:
    PlimorContext &_context;
    RoundedPicture *_picture;
};

// A count the record may hold: an integer or a fractional number.
std::optional<qint64> countOf(const Json &value)
{
    if (value.isInteger())
        return value.toInteger();
    // The fraction is dropped, so 12.9 counts as 12. A value that is no number gives no count,
    // which differs from a count of 0.
    if (value.isFractional())
        return qint64(value.toNumber());
    return std::nullopt;
}

// The record's parts that decide what the card shows.
bool sameShownInvite(const JsonMap &a, const JsonMap &b)
{
    // Counts are compared here and again inside the guild, because `rebuild` takes the guild's
    // count first and the record's only when that is absent.
    for (const QString &key : {u"valid"_s, u"member_count"_s, u"online_count"_s})
        if (!(a[key] == b[key]))
            return false;
    const JsonMap guildA = object(a[u"guild"]);
    const JsonMap guildB = object(b[u"guild"]);
    for (const QString &key :
         {u"id"_s, u"name"_s, u"age_rating"_s, u"banner_url"_s, u"icon_url"_s, u"member_count"_s, u"online_count"_s})
        if (!(guildA[key] == guildB[key]))
            return false;
    return true;
}

} // namespace

InviteViewer InviteViewer::of(PlimorState *state)
{
    InviteViewer viewer;
    // Without a state the viewer is empty: no user, an empty id, no family and no client. Two such
    // viewers are equal under `sameAs`.
    if (!state)
        return viewer;
    if (const std::optional<User> &user = state->session().user()) {
        viewer.user = user->record();
        viewer.userId = user->id();
    }
    viewer.family = state->session().sessionFamily();
    viewer.api = state->services().api;
    return viewer;
}

bool InviteViewer::sameKey(const InviteViewer &other) const
{
    return userId == other.userId && family == other.family;
}

// Two weak pointers name the same client when neither orders before the other by control block,
// which still works once the client is gone. Two empty ones match as well.
bool InviteViewer::sameClient(const InviteViewer &other) const
{
    // By ownership, never by address: a client made where a gone one lived
    // is another client.
    return !api.owner_before(other.api) && !other.api.owner_before(api) && !api.expired() == !other.api.expired();
}

bool InviteViewer::sameUser(const InviteViewer &other) const
{
    if (!user || !other.user)
        return !user && !other.user;
    return user->isSameAs(*other.user);
}

QString inviteFailureKey(const QString &code)
{
    if (code == u"invite_expired")
        return u"inviteExpired"_s;
    if (code == u"invite_revoked")
        return u"inviteRevoked"_s;
    if (code == u"invite_maxed")
        return u"inviteMaxed"_s;
    if (code == u"not_found" || code == u"invite_not_found")
        return u"inviteNotFound"_s;
    return u"invalidInvite"_s;
}

QCoro::Task<> joinInvite(PlimorContext *context, QString code, std::function<bool()> stillWanted)
{
    PlimorState *state = context ? context->app() : nullptr;
    if (!state)
        co_return;
    co_await state->invites().acceptInvite(code, stillWanted);
}

InviteCard::InviteCard(PlimorContext &context, JsonMap invite, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _invite(invite.copy())
{
    setObjectName(u"invite-card"_s);
    // A row, so that a cap on the card's width is one on its surface: a
    // column measures its items' heights at its own width, whatever their
    // maximum, and the banner would take the height of a wider card.
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(0);
    // Has to come before `rebuild`: it sets `_viewer`, which decides whether a preview may show,
    // and `_fetching`, which turns a record without a guild into "loading" rather than a failure.
    schedulePreview();
    rebuild();
    // After the first schedule, which names the viewer the card shows to.
    _context.watch(
        this, [this] { return std::tuple(viewerMatches(), _generation); }, [this] { rebuild(); });
    connect(&_context, &PlimorContext::appearanceChanged, this, &InviteCard::rebuild);
}

InviteCard::~InviteCard() = default;

void InviteCard::setInvite(JsonMap invite)
{
    // Compared before `_invite` is overwritten. An unchanged record is still stored, but under the
    // same viewer the generation stays, so a fetch or a join under way remains valid.
    const bool sameCode = string(invite[u"code"]) == string(_invite[u"code"]);
    const bool unchanged = sameCode && sameShownInvite(_invite, invite);
    _invite = invite.copy();
    if (unchanged && viewerMatches())
        return;
    // From here on the results of fetches and joins started for the earlier record no longer
    // apply. The old preview and failure go too, so neither shows under the new record. `_joining`
    // is left alone, as a running join clears it itself.
    ++_generation;
    _preview.reset();
    _notFound = false;
    _failureCode.reset();
    schedulePreview();
    rebuild();
}

bool InviteCard::viewerMatches() const
{
    const InviteViewer present = InviteViewer::of(_context.app());
    return _viewer.sameKey(present) && _viewer.sameUser(present);
}

std::optional<JsonMap> InviteCard::shownPreview() const
{
    if (_preview && viewerMatches())
        return _preview;
    return std::nullopt;
}

JsonMap InviteCard::shownRecord() const
{
    if (std::optional<JsonMap> preview = shownPreview())
        return *preview;
    return _invite;
}

void InviteCard::schedulePreview()
{
    PlimorState *state = _context.app();
    _viewer = InviteViewer::of(state);
    // Drops a timer that has not fired yet, and clears the flag ahead of the early returns so that
    // a card that fetches nothing cannot stay at "loading".
    _scheduled.cancel();
    _fetching = false;
    const QString code = string(_invite[u"code"]);
    if (!state || code.isEmpty())
        return;
    // A refused invite that already gives its reason needs no fetch. One without a reason goes on
    // and is fetched even when the preview fields are there.
    const Json &valid = _invite[u"valid"];
    if (valid.isFalse() && !_invite[u"reason"].isMissing())
        return;
    // A guild with a null `banner_url` and an `online_count` of 5 counts as complete, while one
    // lacking the `banner_url` key is fetched.
    const JsonMap guild = object(_invite[u"guild"]);
    // The keys' presence counts, not their values.
    const bool hasPreview =
        guild.contains(u"banner_url"_s) && (guild.contains(u"online_count"_s) || _invite.contains(u"online_count"_s));
    if (hasPreview && !valid.isFalse())
        return;
    const qint64 generation = _generation;
    const InviteViewer viewer = _viewer;
    const QPointer<InviteCard> self(this);
    _fetching = true;
    _scheduled = state->services().clock->schedule(Milliseconds(0), [self, generation, viewer, code] {
        if (self)
            runInBackground(fetch(self, generation, viewer, code), u"invite preview"_s);
    });
}

bool InviteCard::currentViewer(qint64 generation, const InviteViewer &viewer) const
{
    return generation == _generation && viewer.sameAs(InviteViewer::of(_context.app()));
}

QCoro::Task<> InviteCard::fetch(QPointer<InviteCard> card, qint64 generation, InviteViewer viewer, QString code)
{
    co_await fetchPreview(card, generation, viewer, code);
    // `fetchPreview` clears the flag itself when it applies a result. If it is still set, the
    // fetch ended with nothing to show, for example offline or with an empty guild, and the
    // rebuild ends any "loading" text. The flag of a newer generation is left alone.
    if (card && card->_generation == generation && card->_fetching) {
        card->_fetching = false;
        card->rebuild();
    }
}

QCoro::Task<> InviteCard::fetchPreview(QPointer<InviteCard> card, qint64 generation, InviteViewer viewer, QString code)
{
    if (!card || !card->currentViewer(generation, viewer))
        co_return;
    // The client itself, never a share of it: a call under way ends with
    // the client, so nothing here keeps a client alive past its state.
    PlimorState *state = card->_context.app();
    if (!state || viewer.api.expired())
        co_return;
    try {
        JsonMap reply = co_await GuildAdminApi::invitePreview(state->services().rest(), code);
        if (!card || !card->currentViewer(generation, viewer) || string(card->_invite[u"code"]) != code)
            co_return;
        if (object(reply[u"guild"]).isEmpty())
            co_return;
        reply = reply.copy();
        // `join` reads the code from the shown record, which can be this preview from now on, so
        // the code has to be in it.
        reply.insert(u"code"_s, code);
        card->_preview = reply;
        card->_fetching = false;
        card->rebuild();
    } catch (const ApiError &error) {
        // An invite the service refuses by name (expired, used up,
        // revoked) says so as a 404 does.
        const bool refused = error.status == 404 || error.code.startsWith(u"invite_");
        // Other errors, such as a status 500 with a code outside "invite_", change nothing here,
        // and `fetch` then ends the loading state.
        if (!refused || !card || !card->currentViewer(generation, viewer))
            co_return;
        card->_notFound = true;
        card->_failureCode = error.code;
        card->_fetching = false;
        card->rebuild();
    } catch (...) {
        // Offline or a server error: the card keeps what it shows.
    }
}

void InviteCard::join()
{
    PlimorState *state = _context.app();
    if (_joining || !state)
        return;
    // Blocks a second join until `runJoin` clears it. Unlike the disabled button, the flag
    // survives a rebuild.
    _joining = true;
    if (_join)
        _join->setEnabled(false);
    const QString code = string(shownRecord()[u"code"]);
    runInBackground(runJoin(this, _generation, InviteViewer::of(state), code), u"invite join"_s);
}

QCoro::Task<> InviteCard::runJoin(QPointer<InviteCard> card, qint64 generation, InviteViewer viewer, QString code)
{
    PlimorContext *context = &card->_context;
    const ActionFactory action = [card, generation, viewer, code, context]() -> QCoro::Task<> {
        // Named first: g++ 12 copies a closure built inside a co_await
        // bitwise and destroys it twice.
        const std::function<bool()> stillWanted = [card, generation] {
            return card && card->_generation == generation;
        };
        try {
            co_await joinInvite(context, code, stillWanted);
        } catch (...) {
            // A failure is dropped when the card is gone, has moved to a new generation or has a
            // different user id or session family. Only the key is compared, so a replaced user
            // record or client does not hide the error.
            const bool current =
                card && card->_generation == generation && viewer.sameKey(InviteViewer::of(context->app()));
            if (!current)
                co_return;
            try {
                // Throws the current exception again to sort it by type. A 404 or an "invite_"
                // code is shown in the card; another `ApiError`, or another exception type, leaves
                // the action and goes on to `perform`.
                throw;
            } catch (const ApiError &error) {
                if (error.status != 404 && !error.code.startsWith(u"invite_"))
                    throw;
                // The reason replaces the card's content: no toast.
                card->_notFound = true;
                card->_failureCode = error.code;
                card->rebuild();
            }
        }
    };
    co_await perform(card.data(), context, action);
    if (card) {
        // Done even if the card has a new record by now. `_join` may be another button than the
        // one pressed, or null when a failure is shown.
        card->_joining = false;
        if (card->_join)
            card->_join->setEnabled(true);
    }
}

void InviteCard::rebuild()
{
    retireWidget(_surface);
    _surface = nullptr;
    // Cleared because the failure branch makes no button, and `join` and `runJoin` test the
    // pointer before using it.
    _join = nullptr;
    const PlimorTheme &theme = _context.theme();
    const bool phone = _context.mobile();
    const JsonMap shown = shownRecord();
    const Json &guildValue = shown[u"guild"];
    const JsonMap guild = object(guildValue);
    QWidget *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    if (_notFound || shown[u"valid"].isFalse() || guildValue.isMissing()) {
        const QString reason = string(shown[u"reason"]);
        // A record holding only a code says "loading" until its fetch ends. A reason in the record
        // goes before the failure code of a request, and with neither the key is the one for an
        // empty code.
        if (_fetching && !_notFound && reason.isEmpty())
            _failureText = _context.t(u"loading"_s);
        else
            _failureText = _context.t(inviteFailureKey(!reason.isEmpty() ? reason : _failureCode.value_or(QString())));
        QLabel *failure = plainLabel(_context, _failureText, theme.text.bodyMedium, _context.colors().onSurfaceVariant);
        failure->setObjectName(u"invite-card-failure"_s);
        failure->setAccessibleName(_failureText);
        failure->setWordWrap(true);
        column->addWidget(failure);
        // The first build runs in the constructor, before the card is visible, and announces
        // nothing; a failure drawn later on a visible card is announced.
        if (isVisible()) {
            QAccessibleEvent announce(failure, QAccessible::Alert);
            QAccessible::updateAccessibility(&announce);
        }
    } else {
        _failureText.clear();
        const QString name = string(guild[u"name"]);
        const QString iconUrl = string(guild[u"icon_url"]);
        const bool official = Guild(guild).verifiedOfficial();
        if (const QString banner = string(guild[u"banner_url"]); !banner.isEmpty())
            column->addWidget(new InviteBanner(_context, banner));
        QWidget *icon;
        if (phone) {
            icon = new MobileServerIcon(_context, name, iconUrl, 48);
        } else {
            Avatar::Options options;
            options.name = name;
            options.imageUrl = iconUrl;
            options.size = 36;
            icon = new Avatar(_context, options);
        }
        auto *badged = new OfficialAvatarBadge(_context, official, _context.t(u"officialCommunity"_s), icon);
        PTextStyle titleStyle = theme.text.titleMedium.withWeight(700);
        if (phone)
            titleStyle = titleStyle.withSize(16);
        auto *title = new OfficialGuildName(_context, name, _context.t(u"officialCommunity"_s), official, titleStyle);
        title->setObjectName(u"invite-card-name"_s);
        title->setAccessibleName(name);
        const std::optional<qint64> members =
            countOf(guild[u"member_count"]) ? countOf(guild[u"member_count"]) : countOf(shown[u"member_count"]);
        const std::optional<qint64> online =
            countOf(guild[u"online_count"]) ? countOf(guild[u"online_count"]) : countOf(shown[u"online_count"]);
        QStringList counts;
        // Tests that a count exists, not that it is above zero, so 0 is shown. With 12 online and
        // 340 members the line has "● 12" and its word, a dot, then "340" and its word.
        if (online)
            counts.append(u"● "_s + QString::number(*online) + u' ' + _context.t(u"online"_s));
        if (members)
            counts.append(QString::number(*members) + u' ' + _context.t(u"members"_s));
        auto *text = new QWidget;
        auto *lines = new QVBoxLayout(text);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(2);
        lines->addWidget(title);
        if (!counts.isEmpty()) {
            QLabel *subtitle =
                plainLabel(_context, counts.join(u" · "_s), theme.text.bodySmall, _context.colors().onSurfaceVariant);
            subtitle->setObjectName(u"invite-card-counts"_s);
            lines->addWidget(subtitle);
        }
        using namespace layout;
        column->addLayout(Row{badged, Expanded{text}}.spacing(12).build());
        _join = new PButton(_context, u"join"_s, [this] { join(); });
        _join->setObjectName(u"invite-card-join"_s);
        // A rebuild during a join makes a new button, which must start disabled too.
        _join->setEnabled(!_joining);
        column->addWidget(_join);
    }
    if (phone) {
        _surface = new MobileCardSurface(_context, content, 12);
        layout()->setContentsMargins(0, 8, 0, 8);
    } else {
        _surface = new Panel(_context, content, 18);
        layout()->setContentsMargins(0, 0, 0, 0);
    }
    // The surface takes the whole width up to the cap before the rest goes
    // to the end.
    _surface->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    _surface->setMaximumWidth(_widthCap);
    // The constructor installed a QHBoxLayout, so the cast holds. Index 0 keeps the surface ahead
    // of the spacer, and stretch 1 against the spacer's 0 gives it the width first.
    static_cast<QBoxLayout *>(layout())->insertWidget(0, _surface, 1);
}

void InviteCard::setWidthCap(int width)
{
    _widthCap = width;
    if (_surface)
        _surface->setMaximumWidth(width);
}

} // namespace plimor

#include "moc_invite_card.cpp"
