/*
 * Shows the invitations addressed to the user as a page and as a banner, both drawn from the
 * shared social invitations state. The page has two modes, chosen by whether that state holds an
 * opened invitation id: a list of tiles, or one invitation in full. Taps don't change the widgets
 * directly. They call the state, and a watch registered in each constructor leads back to rebuild,
 * which clears the old children and adds new ones. The detail widget is the one exception, kept
 * across rebuilds while its invitation stays open.
 */
#include "ui/invites/social_invitations_page.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/social_invitation.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
#include "state/plimor_state.h"
#include "state/servers/invites_state.h"
#include "state/servers/social_invitations_state.h"
#include "ui/invites/invitation_detail.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_adaptive_icon.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/page/page_frame.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"

#include <QAccessible>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t pendingGlyph = 59733;
constexpr char32_t openGlyph = 59663;
constexpr char32_t closeGlyph = 59737;

// The caller owns the returned bar until a layout takes it. The name becomes the object name,
// which tells the list's bar from the detail's.
QProgressBar *loadingBar(PlimorContext &context, const QString &name)
{
    auto *progress = new QProgressBar;
    progress->setObjectName(name);
    // Equal minimum and maximum put a QProgressBar in its busy state, since there is no measure of
    // how far a request has come.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(3);
    const ColorScheme &colours = context.colors();
    // HexArgb writes colours as #AARRGGBB, so a translucent theme colour keeps its alpha in the
    // style sheet.
    progress->setStyleSheet(
        u"QProgressBar { border: none; background: %1; } QProgressBar::chunk { background: %2; }"_s.arg(
            colours.surfaceContainerHighest.name(QColor::HexArgb), colours.primary.name(QColor::HexArgb)));
    return progress;
}

// Takes a translation key, not finished text: the key goes through the context's t before it
// reaches the label. Wrapping lets long translations fit the column.
QLabel *note(PlimorContext &context, const QString &key, const QString &name)
{
    QLabel *label =
        plainLabel(context, context.t(key), context.theme().text.bodyMedium, context.colors().onSurfaceVariant);
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
}

} // namespace

// Knows nothing of what failed: the caller passes the whole retry as onRetry, so the list and the
// detail can share this row while starting different requests.
InvitationRetry::InvitationRetry(PlimorContext &context, std::function<void()> onRetry, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"social-invitation-retry"_s);
    auto *row = new WrapLayout(12, 12, WrapLayout::Lines::centred, this);
    row->setContentsMargins(0, 0, 0, 0);
    QLabel *text =
        plainLabel(context, context.t(u"error"_s), context.theme().text.bodyMedium, context.colors().onSurface);
    text->setObjectName(u"social-invitation-retry-text"_s);
    // Short enough for one line: wrapped, it would take a narrow column.
    text->setWordWrap(false);
    row->addWidget(text);
    auto *retry = new PButton(context, u"retry"_s, std::move(onRetry), std::nullopt, true);
    retry->setObjectName(u"social-invitation-retry-button"_s);
    row->addWidget(retry);
}

SocialInvitationsPage::SocialInvitationsPage(PlimorContext &context, QWidget *parent)
    : QWidget(parent),
      _context(context)
{
    setObjectName(u"social-invitations-page"_s);
    // The body is made before the frame because the frame takes it through its options. Later
    // rebuilds change only the contents of this widget, never the frame around it.
    _body = new QWidget;
    _body->setObjectName(u"social-invitations-body"_s);
    auto *column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    PlimorState *state = _context.app();
    // Going back only tells the state to open the list. The page leaves the detail once the opened
    // id is gone and rebuild runs again.
    _back = new PButton(
        _context, u"back"_s, [state] { state ? state->socialInvitations().openSocialInvitations() : void(); },
        std::nullopt, true);
    _back->setObjectName(u"social-invitations-back"_s);
    PageFrame::Options options;
    options.children = {_body};
    options.actions = {_back};
    options.maxWidth = 640;
    auto *frame = new PageFrame(_context, u"invitations"_s, options);
    frame->setObjectName(u"social-invitations-frame"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    // Fills the page for the first time. It has to come after _body has its layout and _back
    // exists, because rebuild uses both without checking.
    rebuild();
    _context.watch(
        this,
        [this] {
            PlimorState *app = _context.app();
            // Both returns must deduce the same tuple type, so the placeholders here match the
            // real values below type for type. A new watched value needs an entry in both.
            if (!app)
                return std::tuple(std::optional<bool>(), false, false, std::optional<QString>(), false, false,
                                  QString(), QStringList(), qsizetype(0));
            const SocialInvitationsState &invitations = app->socialInvitations();
            QStringList listed;
            // Rows enter the comparison by id and in order, so an added, removed or moved
            // invitation gives a different list.
            for (const SocialInvitation &invitation : invitations.socialInvitations())
                listed << invitation.id;
            const std::optional<SocialInvitation> &opened = invitations.openedInvitation();
            return std::tuple(invitations.socialInvitationsLoaded(), invitations.socialInvitationsLoading(),
                              invitations.socialInvitationsFailed(), invitations.openedInvitationId(),
                              invitations.openedInvitationLoading(), invitations.openedInvitationFailed(),
                              opened ? opened->id : QString(), listed, app->invites().incomingFriendRequests());
        },
        [this] { rebuild(); });
}

// Shared by the constructor and the watch. It must work from any earlier mode, so it assumes
// nothing about which children are present.
void SocialInvitationsPage::rebuild()
{
    // The cast is unchecked and relies on the constructor having given _body a QVBoxLayout.
    auto *column = static_cast<QVBoxLayout *>(_body->layout());
    for (QWidget *child : _body->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (child != _detail)
            retireWidget(child);
    PlimorState *state = _context.app();
    // The mode depends on the id, not on a loaded invitation, so loading, failure and an
    // unavailable invitation also count as detail mode and keep the back button visible.
    const bool detailMode = state && state->socialInvitations().openedInvitationId().has_value();
    _back->setVisible(detailMode);
    if (detailMode)
        showDetail(column);
    else
        showList(column);
}

void SocialInvitationsPage::showList(QVBoxLayout *column)
{
    // Leaving detail mode drops the widget and clears the pointer at once, so opening the same
    // invitation again builds a new one.
    if (_detail) {
        retireWidget(_detail);
        _detail = nullptr;
    }
    PlimorState *state = _context.app();
    if (!state)
        return;
    SocialInvitationsState &invitations = state->socialInvitations();
    const QList<SocialInvitation> &listed = invitations.socialInvitations();
    // The bar stands in for missing rows only. A refresh over a list that already has entries
    // leaves them in place without a bar.
    if (invitations.socialInvitationsLoading() && listed.isEmpty())
        column->addWidget(loadingBar(_context, u"social-invitations-loading"_s));
    // A failure does not hide rows already held: the retry goes above them.
    if (invitations.socialInvitationsFailed())
        column->addWidget(new InvitationRetry(_context, [state] {
            runInBackground(state->socialInvitations().refreshSocialInvitations(), u"social invitations refresh"_s);
        }));
    // The flag has three states, and both unset and false count as no list. With the flag unset
    // and 2 incoming friend requests the pending tile appears; with it true, the same 2 requests
    // show no tile.
    const bool answeredWithList = invitations.socialInvitationsLoaded() == std::optional<bool>(true);
    if (!answeredWithList && state->invites().incomingFriendRequests() > 0) {
        auto *pending = new PlimorTile(
            _context, _context.t(u"pending"_s),
            PlimorTile::Options{.leading = new PAdaptiveIcon(_context, PGlyph::line(pendingGlyph)), .onTap = [state] {
                                    state->notifications().askPendingFriends();
                                    state->navigation().open(u"friends"_s);
                                }});
        pending->setObjectName(u"social-invitations-pending"_s);
        // This tile can stand together with the loading bar or the retry, while the empty note
        // below needs both loading and failure to be absent.
        column->addWidget(pending);
    } else if (!invitations.socialInvitationsLoading() && !invitations.socialInvitationsFailed() && listed.isEmpty()) {
        column->addWidget(note(_context, u"socialInvitesEmpty"_s, u"social-invitations-empty"_s));
    }
    for (const SocialInvitation &invitation : listed) {
        // Copied because the tap handler runs long after the loop's reference has ended.
        const QString id = invitation.id;
        auto *avatar = new Avatar(
            _context,
            Avatar::Options{.name = invitation.sender.name(), .imageUrl = invitation.sender.avatar(), .size = 36});
        auto *tile =
            new PlimorTile(_context, invitation.sender.name(),
                           PlimorTile::Options{.subtitle = origin(_context, invitation),
                                               .leading = avatar,
                                               .trailing = new PAdaptiveIcon(_context, PGlyph::line(openGlyph)),
                                               .onTap = [state, id] {
                                                   runInBackground(state->socialInvitations().openSocialInvitation(id),
                                                                   u"social invitation"_s);
                                               }});
        tile->setObjectName(u"social-invitation-"_s + id);
        column->addWidget(tile);
    }
}

void SocialInvitationsPage::showDetail(QVBoxLayout *column)
{
    // The state is used without a null check because rebuild calls this only after finding both a
    // state and an opened id.
    SocialInvitationsState &invitations = _context.app()->socialInvitations();
    const std::optional<SocialInvitation> &opened = invitations.openedInvitation();
    // The widget survives only if the same invitation is open and not loading. With "a" on screen,
    // a switch to "b" or a reload of "a" retires it, while a rebuild caused by a change in the
    // list leaves it alone. Each pass therefore ends with one widget in the column.
    if (_detail && (!opened || invitations.openedInvitationLoading() || _detail->invitation().id != opened->id)) {
        retireWidget(_detail);
        _detail = nullptr;
    }
    if (invitations.openedInvitationLoading()) {
        column->addWidget(loadingBar(_context, u"social-invitation-loading"_s));
    } else if (opened) {
        // A kept detail is already in the column, so only a new one is added.
        if (!_detail) {
            _detail = new InvitationDetail(_context, *opened);
            column->addWidget(_detail);
        }
    } else if (invitations.openedInvitationFailed()) {
        PlimorState *state = _context.app();
        // Reading the id is valid because detail mode requires it. The copy ties the retry to the
        // invitation that failed, even if the state's id changes before the tap.
        const QString id = *invitations.openedInvitationId();
        column->addWidget(new InvitationRetry(_context, [state, id] {
            runInBackground(state->socialInvitations().openSocialInvitation(id), u"social invitation"_s);
        }));
    } else {
        // Reached when an id is open but nothing is loading, loaded or failed.
        column->addWidget(note(_context, u"socialInviteUnavailable"_s, u"social-invitation-unavailable"_s));
    }
}

// Both names are trimmed before the test, so a display name of "  " with the user name " ana "
// gives "ana".
QString SocialInvitationBanner::authorName(const User &author)
{
    // A blank display name is no name to announce: the user name stands in,
    // and the product only when there is neither.
    QString name = author.name().trimmed();
    if (name.isEmpty())
        name = author.username().trimmed();
    return name.isEmpty() ? u"Plimor"_s : name;
}

SocialInvitationBanner::SocialInvitationBanner(PlimorContext &context, QWidget *parent)
    : QWidget(parent),
      _context(context)
{
    setObjectName(u"social-invitation-banner-host"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The layout must be installed before this call, since rebuild adds its tile through layout().
    rebuild();
    _context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            return state ? state->socialInvitations().socialInvitationBanner() : std::optional<JsonMap>();
        },
        [this] { rebuild(); });
}

void SocialInvitationBanner::rebuild()
{
    retireChildren(this);
    PlimorState *state = _context.app();
    // Held by value, so the fields read below don't depend on the state keeping its notice.
    const std::optional<JsonMap> notice = state ? state->socialInvitations().socialInvitationBanner() : std::nullopt;
    // Set before the early return, so a notice that goes away also hides the host.
    setVisible(notice.has_value());
    if (!notice)
        return;
    const User author(object((*notice)[u"author"]));
    const QString inviteId = string((*notice)[u"invite_id"]);
    const QString name = authorName(author);
    auto *avatar = new Avatar(_context, Avatar::Options{.name = name, .imageUrl = author.avatar(), .size = 32});
    auto *close = new PIcon(_context, PGlyph::lineOnly(closeGlyph), u"close"_s,
                            [state] { state->socialInvitations().dismissSocialInvitationBanner(); });
    close->setObjectName(u"social-invitation-banner-close"_s);
    auto *tile = new PlimorTile(_context, _context.t(u"socialInviteNotice"_s).replace(u"{name}"_s, name),
                                PlimorTile::Options{.leading = avatar, .trailing = close, .onTap = [state, inviteId] {
                                                        runInBackground(
                                                            state->socialInvitations().openSocialInvitation(inviteId),
                                                            u"social invitation"_s);
                                                    }});
    tile->setObjectName(u"social-invitation-banner"_s);
    tile->setAccessibleName(_context.t(u"socialInviteNotice"_s).replace(u"{name}"_s, name));
    layout()->addWidget(tile);
    // A live region: a screen reader reads the notice as it appears.
    if (QAccessible::isActive()) {
        // Sent after the tile has its accessible name and its place in the layout, so a reader
        // that responds by asking for the name gets the finished text.
        QAccessibleEvent announce(tile, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&announce);
    }
}

} // namespace plimor

#include "moc_social_invitations_page.cpp"
