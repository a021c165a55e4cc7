/*
 * Shows a card that invites a new account to the learning tour, either in a list or hanging below
 * an anchor widget in the window's overlay. State changes, appearance changes and dialogs joining
 * or leaving the window lead to refresh(), which recomputes visibility, rebuilds the card if its
 * signature changed, and then places it. Presses outside the card, Escape and the card's own
 * buttons all end in dismiss(), which hides the card at once and saves in the background. A failed
 * save brings the card back with a retry, provided the person is still in the same place under the
 * same account. An application-wide event filter and a static list of live invitations let presses
 * and Escape reach an invitation that has no focus.
 */
#include "ui/learning/learning_invitation.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/learning_progress.h"
#include "core/models/user.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/voice/calls_state.h"
#include "state/voice/voice_room.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/layout/overlay_host.h"
#include "ui/kit/page/text_view.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace plimor::layout;

namespace plimor {

namespace {

constexpr char32_t learningGlyph = 59685;
constexpr char32_t invitationCloseGlyph = 59737;

// Filled by the constructor, emptied by the destructor and walked by takeEscape(). The entries are
// guarded pointers, so one whose object is gone reads as null.
QList<QPointer<LearningInvitation>> &invitations()
{
    static QList<QPointer<LearningInvitation>> live;
    return live;
}

// The card's surface: the card colour, the outline and a soft shadow.
class InvitationCard : public QWidget {
public:
    explicit InvitationCard(PlimorContext &context, QWidget *parent = nullptr) : QWidget(parent), _context(context)
    {
        setObjectName(u"learning-invitation-card"_s);
        setAccessibleName(context.t(u"learnInvitationTitle"_s));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(_context.colors().outlineVariant, 1));
        painter.setBrush(_context.surfaces().raised);
        // A one-wide pen is centred on its path, so the half-pixel inset keeps the outline inside
        // the widget. On a card 300 wide the path runs from 0.5 to 299.5 and the stroke covers 0
        // to 300.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }

private:
    PlimorContext &_context;
};

} // namespace

// Text and numbers go through the same date parser, a number after being written out as text.
// Null, objects and other kinds of value are refused before parsing.
bool learningInvitationEligible(const Json &createdAt)
{
    QString text;
    if (createdAt.isText())
        text = createdAt.toText();
    else if (createdAt.isNumber())
        text = QString::number(createdAt.toNumber());
    else
        return false;
    const std::optional<QDateTime> parsed = parseIsoDate(text);
    if (!parsed || !parsed->isValid())
        return false;
    static const QDateTime cutOff(QDate(2026, 11, 1), QTime(4, 14, 48), Qt::UTC);
    // Both sides are compared in UTC and the bound is inclusive: an account created exactly at the
    // cut-off is eligible, one created a second earlier is not.
    return parsed->toUTC() >= cutOff;
}

LearningInvitation::LearningInvitation(PlimorContext &context, QWidget *anchor, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _anchor(anchor)
{
    setObjectName(anchor ? u"learning-invitation-anchored"_s : u"learning-invitation"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // With an anchor, this widget wraps it and takes its place in the page. The card itself then
    // goes into the overlay and takes no room here.
    if (anchor) {
        layout->addWidget(anchor);
        anchor->installEventFilter(this);
    }
    invitations().append(this);
    // Presses outside the card go to other widgets, so they can be noticed only by a filter on the
    // whole application.
    qApp->installEventFilter(this);
    connect(&context, &PlimorContext::stateChanged, this, [this] { refresh(); });
    connect(&context, &PlimorContext::appearanceChanged, this, [this] {
        // The signature holds no colours or wording, so it has to be cleared for refresh() to
        // rebuild a card that is otherwise unchanged.
        _builtFor.clear();
        refresh();
    });
    refresh();
}

LearningInvitation::~LearningInvitation()
{
    // The entry for this object still compares equal here, because Qt clears guarded pointers in
    // the base class destructors, which run later.
    invitations().removeAll(this);
    invitations().removeAll(nullptr);
    // The layer is a child of the window's overlay rather than of this widget, so it would stay
    // behind if it were not released here. If the window went first, the pointer is already null.
    if (_layer)
        _layer->deleteLater();
}

// The session family is part of the identity, so the same user under another family counts as a
// different account. Without a state both parts are empty.
std::pair<QString, QString> LearningInvitation::account() const
{
    PlimorState *state = _context.app();
    if (!state)
        return {};
    return {state->session().userId(), state->session().sessionFamily().value_or(QString())};
}

bool LearningInvitation::routeCurrent() const
{
    QWidget *top = window();
    // A view outside any window counts as current.
    if (!top || !top->isWindow() || top == this)
        return true;
    return !DialogRoute::current(top) && !MobileSheetRoute::current(top);
}

bool LearningInvitation::computeVisible()
{
    PlimorState *state = _context.app();
    if (!state || _dismissed || !routeCurrent())
        return false;
    SessionState &session = state->session();
    // The signed-in test has to come before the user record is read further down, where user() is
    // dereferenced.
    if (!session.signedIn() || session.persistencePending || session.bootstrapPending || session.guardianLocked() ||
        session.standingOnly() || session.sanction())
        return false;
    if (state->calls().activeCall() || state->voice().voiceChannel())
        return false;
    const LearningProgress progress = state->settings().learning();
    // Both an active tour and an invitation already answered keep the card away, so a saved
    // dismissal outlives this widget's own _dismissed flag.
    if (progress.active() || progress.invited())
        return false;
    if (!learningInvitationEligible(session.user()->record()[u"created_at"]))
        return false;
    const QString &page = state->navigation().page();
    if (page == u"learn")
        return false;
    return !(page == u"settings" && state->navigation().settingsSection() == u"learn");
}

void LearningInvitation::refresh()
{
    const std::pair<QString, QString> now = account();
    // A dismissal or a failed save belongs to the account it happened under. Switching accounts
    // clears both, so the next person can be invited too.
    if (now != _account) {
        _account = now;
        _dismissed = false;
        _failed = false;
    }
    _visible = computeVisible();
    PlimorState *state = _context.app();
    // One digit each for visible, failed and saving: "100" is a plain card, "101" the same card
    // with its buttons disabled during a save, "110" a card with the failure text. State changes
    // that leave the digits alone do not rebuild the card.
    const QString signature = QString::number(_visible) + QString::number(_failed) +
                              QString::number(state && state->settings().learningSaving());
    if (signature != _builtFor) {
        _builtFor = signature;
        rebuildCard();
    }
    // Runs even when nothing was rebuilt, since the anchor may have moved or been hidden in the
    // meantime.
    placeCard();
}

void LearningInvitation::rebuildCard()
{
    if (_card) {
        retireWidget(_card);
        _card = nullptr;
    }
    if (!_visible) {
        // Without an anchor the widget is an item in a list, so it has to collapse to leave no gap
        // there. With one it must keep its size, because it contains the anchor.
        if (!_anchor)
            setFixedHeight(0);
        return;
    }
    PlimorState *state = _context.app();
    const bool saving = state && state->settings().learningSaving();
    auto *card = new InvitationCard(_context);
    // An anchored card sits in the overlay layer, which the destructor releases with
    // deleteLater(), so the card can briefly outlive the invitation. The button callbacks
    // therefore check this pointer first.
    QPointer<LearningInvitation> self(this);
    auto *title = new TextView(_context, _context.t(u"learnInvitationTitle"_s),
                               _context.theme().text.titleMedium.withColor(_context.colors().onSurface));
    auto *close = new PIcon(_context, PGlyph::lineOnly(invitationCloseGlyph), u"learnLater"_s, [self] {
        if (self)
            self->dismiss(false, true);
    });
    close->setObjectName(u"learning-dismiss"_s);
    close->setEnabled(!saving);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(14, 12, 14, 14);
    column->setSpacing(10);
    auto *glyph = new GlyphView(PGlyph::line(learningGlyph), 20, _context.colors().primary);
    column->addLayout(Row{glyph, Expanded{title}, close}.spacing(10).build());
    if (_failed) {
        auto *failedText = new TextView(_context, _context.t(u"learnSaveFailed"_s),
                                        _context.theme().text.bodyMedium.withColor(_context.colors().error));
        failedText->setObjectName(u"learning-invitation-failed"_s);
        failedText->setAccessibleName(failedText->text());
        column->addWidget(failedText);
        auto *retry = new PButton(
            _context, u"retry"_s,
            [self] {
                // Repeats the choice that failed: after "learnStartHere" a successful retry still
                // opens the Learn page, after a plain dismissal it only saves.
                if (self)
                    self->dismiss(self->_lastStart, true);
            },
            std::nullopt, true);
        retry->setObjectName(u"learning-invitation-retry"_s);
        retry->setEnabled(!saving);
        column->addWidget(retry, 0, Qt::AlignLeft);
    }
    auto *start = new PButton(_context, u"learnStartHere"_s, [self] {
        if (self)
            self->dismiss(true, true);
    });
    start->setObjectName(u"learning-start-here"_s);
    start->setEnabled(!saving);
    column->addWidget(start, 0, Qt::AlignLeft);
    _card = card;
    if (!_anchor) {
        // Undoes the fixed height of 0 that an earlier hidden state may have set; otherwise the
        // new card would stay squeezed to nothing.
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
        layout()->addWidget(card);
        static_cast<QVBoxLayout *>(layout())->addSpacing(8);
        return;
    }
    // The card joins the window's overlay once the anchor is on screen; until
    // then it waits hidden inside the invitation, which frees it should the
    // anchor never show (a window closed before that would leave it behind).
    card->setParent(this);
    card->hide();
    placeCard();
}

void LearningInvitation::placeCard()
{
    if (!_anchor)
        return;
    // The layer is made once, the first time there is a card and a visible anchor, and is then
    // reused by later cards. Before that, or without an overlay host, the card stays hidden inside
    // the invitation.
    if (!_layer && _card && _anchor->isVisible()) {
        OverlayHost *host = OverlayHost::of(_anchor);
        if (!host)
            return;
        auto *layer = new QWidget;
        layer->setObjectName(u"learning-invitation-layer"_s);
        host->addInteractiveLayer(layer);
        _layer = layer;
        _anchor->window()->installEventFilter(this);
    }
    if (!_layer)
        return;
    if (_card && _card->parentWidget() != _layer) {
        _card->setParent(_layer);
        // Changing a widget's parent hides it in Qt, so it has to be shown again after the move.
        _card->show();
    }
    QWidget *top = _layer->parentWidget();
    if (!_card || !_visible || !_anchor->isVisible() || _anchor->width() <= 0 || !top) {
        _layer->hide();
        return;
    }
    const QPoint bottomRight = _anchor->mapTo(top, QPoint(_anchor->width(), _anchor->height()));
    // The card starts 8 below the anchor and may be as tall as this room, which leaves at least 10
    // free at the bottom. In a parent 700 tall with the anchor ending at 600, the room is 82 and
    // the card spans 608 to at most 690.
    const qreal room = top->height() - bottomRight.y() - 18;
    if (!std::isfinite(room) || room <= 0) {
        _layer->hide();
        return;
    }
    // heightForWidth() gives no positive value for content whose height does not depend on its
    // width; the size hint stands in then.
    const int natural =
        _card->heightForWidth(cardWidth) > 0 ? _card->heightForWidth(cardWidth) : _card->sizeHint().height();
    const int height = qMin(natural, int(room));
    // The card's right edge lines up with the anchor's: for an anchor ending at 900 it spans 600
    // to 900.
    const QRect box(bottomRight.x() - cardWidth, bottomRight.y() + anchorGap, cardWidth, height);
    _layer->setGeometry(box);
    _card->setGeometry(QRect(QPoint(0, 0), box.size()));
    _layer->show();
    _layer->raise();
}

bool LearningInvitation::canDismiss() const
{
    if (!_visible || !routeCurrent() || !_card || !_card->isVisible() || _card->width() <= 0 || _card->height() <= 0)
        return false;
    const QRectF box(_card->mapToGlobal(QPoint(0, 0)), QSizeF(_card->size()));
    if (box.isEmpty())
        return false;
    // Cuts the card's rectangle by each ancestor up to the window, in global coordinates. What
    // remains is the part that no scroll area or parent clips.
    QRectF shown = box;
    for (QWidget *ancestor = _card->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        // A hidden ancestor (a stack page in the back) keeps the card off
        // stage.
        if (!ancestor->isVisible())
            return false;
        shown &= QRectF(ancestor->mapToGlobal(QPoint(0, 0)), QSizeF(ancestor->size()));
        if (ancestor->isWindow())
            break;
    }
    if (shown.isEmpty())
        return false;
    // Both corners must lie in the visible part, with half a pixel of slack for rounding. A card
    // with 20 pixels scrolled out of view fails the test.
    const QRectF loose = shown.adjusted(-0.5, -0.5, 0.5, 0.5);
    return loose.contains(box.topLeft()) && loose.contains(box.bottomRight());
}

// Returning false leaves Escape to whoever else handles it, for instance when the card is clipped
// or a save is running.
bool LearningInvitation::keyboard(QKeyEvent *event)
{
    if (event->type() != QEvent::KeyPress || event->key() != Qt::Key_Escape || !canDismiss())
        return false;
    PlimorState *state = _context.app();
    if (state && state->settings().learningSaving())
        return false;
    dismiss();
    return true;
}

bool LearningInvitation::takeEscape(QWidget *window, QKeyEvent *event)
{
    // Stops at the first invitation that takes the key, so one Escape puts away at most one card.
    // The const view keeps the loop from detaching the shared list.
    for (const QPointer<LearningInvitation> &invitation : std::as_const(invitations()))
        if (invitation && invitation->window() == window && invitation->keyboard(event))
            return true;
    return false;
}

bool LearningInvitation::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress && _visible && _card && watched->isWidgetType()) {
        auto *pressed = static_cast<QWidget *>(watched);
        // Once per press: at the widget it went to first.
        if (pressed->window() == window() || (_layer && pressed->window() == _layer->window())) {
            const QPointF at = static_cast<QMouseEvent *>(event)->globalPosition();
            const QRectF box(_card->mapToGlobal(QPoint(0, 0)), QSizeF(_card->size()));
            if (!box.contains(at) && pressed != _card && !_card->isAncestorOf(pressed))
                QMetaObject::invokeMethod(
                    this,
                    [self = QPointer<LearningInvitation>(this)] {
                        if (self)
                            self->dismiss();
                    },
                    Qt::QueuedConnection);
        }
        // The press is never swallowed: it puts the card away and still reaches the control under
        // it.
        return false;
    }
    // A dialog or sheet joins or leaves the window as its direct child.
    if ((type == QEvent::ChildAdded || type == QEvent::ChildRemoved) && watched == window() && watched != this)
        QMetaObject::invokeMethod(
            this,
            [self = QPointer<LearningInvitation>(this)] {
                if (self)
                    self->refresh();
            },
            Qt::QueuedConnection);
    if (watched == _anchor || (_anchor && watched == _anchor->window())) {
        if (type == QEvent::Resize || type == QEvent::Move || type == QEvent::Show || type == QEvent::Hide)
            placeCard();
    }
    return false;
}

void LearningInvitation::dismiss(bool start, bool explicitly)
{
    PlimorState *state = _context.app();
    const std::pair<QString, QString> pair = account();
    if (!state || !_visible || !routeCurrent())
        return;
    // Presses outside and Escape need the whole card on screen. The card's own buttons pass
    // `explicitly` and skip that test.
    if (!explicitly && !canDismiss())
        return;
    // One save at a time, and only for the account the card was last refreshed for.
    if (state->settings().learningSaving() || pair != _account)
        return;
    const auto placeOf = [](PlimorState &app) {
        NavigationState &at = app.navigation();
        return QStringList{at.page(), at.settingsSection(), at.guild() ? at.guild()->id() : QString(),
                           at.channel() ? at.channel()->id() : QString()};
    };
    // Page, settings section, guild and channel as they are now. A change in one of them while the
    // save runs means the person has gone elsewhere.
    const QStringList place = placeOf(*state);
    _movedAway = false;
    _dismissing = true;
    QPointer<LearningInvitation> self(this);
    QPointer<PlimorState> guarded(state);
    // Connected before the save starts so that no state change is missed. _movedAway stays set
    // once raised, so leaving and coming back still counts as having moved.
    const QMetaObject::Connection watch =
        connect(&_context, &PlimorContext::stateChanged, this, [self, guarded, pair, place, placeOf] {
            if (!self || !guarded)
                return;
            if (self->account() != pair || guarded->calls().activeCall() || guarded->voice().voiceChannel() ||
                placeOf(*guarded) != place || !self->routeCurrent())
                self->_movedAway = true;
        });
    // The card goes away before the save is answered; the failure branch below takes this back.
    _dismissed = true;
    _failed = false;
    _lastStart = start;
    _visible = false;
    _builtFor.clear();
    rebuildCard();
    placeCard();
    const LearningProgress dismissed = state->settings().learning().dismiss();
    // The lambda captures nothing and takes everything as parameters, because a coroutine keeps
    // its parameters in its own frame, while captures would die with the lambda when dismiss()
    // returns.
    auto run = [](QPointer<LearningInvitation> owner, QPointer<PlimorState> app, LearningProgress progress,
                  bool opensLearn, std::pair<QString, QString> started,
                  QMetaObject::Connection listening) -> QCoro::Task<> {
        bool saved = true;
        try {
            co_await app->settings().saveLearning(progress);
        } catch (...) {
            saved = false;
        }
        // Done after success and failure alike, or each dismissal would leave another listener on
        // the context.
        QObject::disconnect(listening);
        if (!owner)
            co_return;
        const bool here = !owner->_movedAway && owner->account() == started && app && owner->routeCurrent();
        // The Learn page opens only after a successful save and only if the person stayed, so a
        // slow save does not pull them off another page.
        if (saved && here && opensLearn)
            app->navigation().open(u"learn"_s);
        // Clearing _dismissed lets computeVisible() offer the card again, now with the failure
        // text and retry. If the person has moved on, the card stays put away in this widget until
        // the account changes.
        if (!saved && here) {
            owner->_dismissed = false;
            owner->_failed = true;
            owner->_builtFor.clear();
            owner->refresh();
        }
        owner->_dismissing = false;
    };
    runInBackground(run(self, guarded, dismissed, start, pair, watch), u"learning invitation"_s);
}

} // namespace plimor

#include "moc_learning_invitation.cpp"
