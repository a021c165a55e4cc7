/*
 * Shows a card with the reason when the open channel carries a code that bars sending, and nothing
 * otherwise. read() gathers a DmPrivacySituation from the state, and rebuild() turns the stored
 * copy into widgets, so the two run in that order. A watch repeats both when the situation or the
 * language changes, while an appearance change only rebuilds. The buttons do not touch the card
 * themselves: they start a copy, a request or a refresh, and the card follows once the watched
 * state differs.
 */
#include "ui/chat/dm_privacy_notice.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_texts.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/user_actions.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <tuple>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t dmPrivacyCopyGlyph = 59668;
constexpr int dmPrivacyMargin = 16;
constexpr int dmPrivacyPadding = 12;
constexpr int dmPrivacyGap = 8;
constexpr qreal dmPrivacyRadius = 9;

// The card's surface: the card colour inside an outline.
class DmPrivacyCard : public QWidget {
public:
    DmPrivacyCard(PlimorContext &context) : _context(context) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(_context.surfaces().card);
        painter.setPen(QPen(_context.colors().outline, 1));
        // The 1-pixel pen is centred on the path, so half a pixel of inset puts it on whole
        // pixels: on a card 100 wide the left line runs from 0 to 1 and the right one from 99 to
        // 100.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), dmPrivacyRadius, dmPrivacyRadius);
    }

private:
    PlimorContext &_context;
};

} // namespace

bool DmPrivacySituation::offersFriendRequest() const
{
    // Any existing relationship, also a block or a waiting request, rules the offer out, as does a
    // restricted account.
    return recipientId && !restricted && canRequestFriend && relationship.isEmpty();
}

bool DmPrivacySituation::showsRequestSent() const
{
    // Needs "outgoing" where the offer needs an empty relationship, so the two never show
    // together. When a request under dm_friends_only turns the relationship from empty to
    // "outgoing", the button goes and this line takes its place; under a code other than these
    // two, only the button goes.
    return relationship == u"outgoing" && (code == u"dm_friends_only" || code == u"dm_teen_friends_only");
}

DmPrivacyNotice::DmPrivacyNotice(PlimorContext &context, QString unsentText, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _unsentText(std::move(unsentText))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _situation = read();
    rebuild();
    context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            // The revision is part of the value because the texts are fixed when the labels are
            // built: a language change must rebuild even though the situation stays equal.
            return std::tuple(read(), state ? state->texts().languageRevision() : 0);
        },
        [this] {
            _situation = read();
            rebuild();
        });
    connect(&context, &PlimorContext::appearanceChanged, this, &DmPrivacyNotice::rebuild);
}

DmPrivacySituation DmPrivacyNotice::read() const
{
    DmPrivacySituation situation;
    PlimorState *state = _context.app();
    if (!state)
        return situation;
    const std::optional<Channel> &open = state->navigation().channel();
    if (!open)
        return situation;
    situation.code = open->dmSendCode();
    // Without a code the other fields keep their defaults, so a relationship change in an open
    // conversation leaves the value equal and causes no rebuild.
    if (!situation.code)
        return situation;
    SessionState &session = state->session();
    const Channel viewed(open->record(), session.userId());
    if (const std::optional<JsonMap> recipient = viewed.recipient())
        situation.recipientId = string((*recipient)[u"id"]);
    if (situation.recipientId)
        situation.relationship = relationshipType(*state, *situation.recipientId);
    situation.restricted = session.guardianLocked() || session.standingOnly() || session.sanction().has_value();
    situation.canRequestFriend = open->record()[u"dm_can_request_friend"].isTrue();
    return situation;
}

void DmPrivacyNotice::rebuild()
{
    // A rebuild may come from the notice's own button.
    if (_card)
        retireWidget(_card);
    // The optional parts are built only under their conditions, so all pointers are cleared first;
    // otherwise an accessor could return a part of the retired card.
    _card = nullptr;
    _copy = nullptr;
    _friendRequest = nullptr;
    _checkAgain = nullptr;
    auto *outer = static_cast<QVBoxLayout *>(layout());
    if (!_situation.code) {
        // Nothing at all, also where a parent shows it anyway.
        outer->setContentsMargins(0, 0, 0, 0);
        hide();
        updateGeometry();
        return;
    }
    const TextTheme &text = _context.theme().text;
    const ColorScheme &colors = _context.colors();
    QPointer<DmPrivacyNotice> self(this);

    auto *card = new DmPrivacyCard(_context);
    card->setObjectName(u"dm-privacy-notice"_s);
    auto *rows = new QVBoxLayout(card);
    rows->setContentsMargins(dmPrivacyPadding, dmPrivacyPadding, dmPrivacyPadding, dmPrivacyPadding);
    rows->setSpacing(0);
    const QString explanation = _context.t(*_situation.code);
    QLabel *reason = plainLabel(_context, explanation, text.bodyMedium, colors.onSurface);
    reason->setObjectName(u"dm-privacy-reason"_s);
    rows->addWidget(reason);

    if (!_unsentText.isEmpty()) {
        QLabel *saved = plainLabel(_context, _context.t(u"dmDraftSaved"_s), text.bodySmall, colors.onSurfaceVariant);
        saved->setObjectName(u"dm-privacy-draft"_s);
        _copy = new PIcon(_context, PGlyph::line(dmPrivacyCopyGlyph), u"copy"_s, [self] {
            if (self)
                self->copyDraft();
        });
        rows->addSpacing(dmPrivacyGap);
        rows->addLayout(layout::Row{layout::Expanded{saved}, _copy}.spacing(8).build());
    }
    if (_situation.offersFriendRequest()) {
        // Stands where the profile's friend action will: it sends the same
        // request as the person's menu.
        _friendRequest = new PButton(_context, u"friendRequest"_s, [self] {
            if (self)
                self->requestFriend();
        });
        _friendRequest->setObjectName(u"ProfileFriendAction"_s);
        rows->addSpacing(dmPrivacyGap);
        rows->addWidget(_friendRequest, 0, Qt::AlignLeft);
    }
    if (_situation.showsRequestSent()) {
        QLabel *sent =
            plainLabel(_context, _context.t(u"friendRequestSent"_s), text.bodySmall, colors.onSurfaceVariant);
        sent->setObjectName(u"dm-privacy-request-sent"_s);
        rows->addSpacing(dmPrivacyGap);
        rows->addWidget(sent);
    }
    _checkAgain = new PButton(
        _context, u"dmCheckAgain"_s,
        [self] {
            if (self)
                self->checkAgain();
        },
        {}, true);
    rows->addSpacing(dmPrivacyGap);
    rows->addWidget(_checkAgain, 0, Qt::AlignLeft);

    _card = card;
    outer->setContentsMargins(dmPrivacyMargin, dmPrivacyMargin, dmPrivacyMargin, dmPrivacyMargin);
    outer->addWidget(card);
    // The name must be set before the alert below, which is raised on the card and would otherwise
    // have no reason to read out.
    card->setAccessibleName(explanation);
    show();
    card->show();
    updateGeometry();
    // Told at once, as a live region would be, so the reason is heard.
    QAccessibleEvent alert(card, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void DmPrivacyNotice::copyDraft()
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(_unsentText);
}

void DmPrivacyNotice::requestFriend()
{
    PlimorState *state = _context.app();
    // The click may come after the state moved on, so the offer is tested against the last
    // reading, and the channel and recipient are taken afresh from the state rather than from what
    // the card was built with.
    if (!state || !_situation.offersFriendRequest())
        return;
    const std::optional<Channel> &open = state->navigation().channel();
    if (!open)
        return;
    const std::optional<JsonMap> recipient = Channel(open->record(), state->session().userId()).recipient();
    if (!recipient)
        return;
    // Borrows the person's menu entry, so the request runs through the same code as there. When
    // the menu has no addFriend entry, or one without a callback, the click does nothing.
    for (const MenuAction &action : userRelationshipActions(_context, window(), User(*recipient))) {
        if (action.id == u"addFriend" && action.onSelected)
            action.onSelected();
    }
}

void DmPrivacyNotice::checkAgain()
{
    // Runs in the background and changes nothing here; a new answer reaches the card through the
    // watch.
    if (PlimorState *state = _context.app())
        runInBackground(state->directMessages().refreshDmSendState(), u"send state refresh"_s);
}

} // namespace plimor

#include "moc_dm_privacy_notice.cpp"
