/*
 * Builds and paints the user's card: identity, microphone and headphones buttons, and settings.
 * UserFooter watches a snapshot of user, status, mute, deafen and language, and its rebuild()
 * pushes the current values down into the child controls. These keep display state of their own,
 * such as hover, an open menu and the background colour being faded, and hand presses to callbacks
 * the footer gave them. The callbacks start background coroutines that may outlast the widgets, so
 * widgets are held through QPointer. The card's shadow and the identity's text are drawn through
 * cached pictures, each with a key made of the values it depends on.
 */
#include "ui/shell/user_footer.h"
#include "ui/media_controls/noise_controls.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/models/user.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_texts.h"
#include "state/voice/voice_room.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/control_paint.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/menus/context_region.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/p_menu_colors.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/theme/text_scale.h"
#include "ui/kit/tips/p_tip.h"
#include "ui/learning/learning_controls.h"
#include "ui/people/own_profile_card.h"
#include "ui/people/profile_identity.h"
#include "ui/people/show_profile.h"
#include "ui/people/voice_menu.h"
#include "ui/support/feedback_dialog.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t footerMicGlyph = 59699;
constexpr char32_t footerMicMutedGlyph = 59700;
constexpr char32_t footerHeadphonesGlyph = 59682;
constexpr char32_t footerDeafenedGlyph = 59683;
constexpr char32_t footerSettingsGlyph = 59721;
constexpr char32_t footerChevronDown = 59662;
constexpr char32_t footerChevronUp = 59664;
constexpr char32_t footerProfileGlyph = 59731;
constexpr char32_t footerCopyGlyph = 59668;
constexpr char32_t footerShareGlyph = 59741;
constexpr char32_t footerFeedbackGlyph = 59697;
constexpr std::chrono::milliseconds footerFade{120};

// One radius serves both left corners and another both right ones. The path runs clockwise; each
// arc takes the square around its corner circle, hence twice the radius, and sweeps -90 degrees,
// which is clockwise in Qt. A radius of 0 adds no arc and leaves a sharp corner: 8 and 0 give a
// body rounded on the left and straight on the right, ready to join one made with 0 and 8.
QPainterPath roundedBody(const QRectF &box, qreal left, qreal right)
{
    QPainterPath path;
    path.moveTo(box.left() + left, box.top());
    path.lineTo(box.right() - right, box.top());
    path.arcTo(QRectF(box.right() - 2 * right, box.top(), 2 * right, 2 * right), 90, -90);
    path.lineTo(box.right(), box.bottom() - right);
    path.arcTo(QRectF(box.right() - 2 * right, box.bottom() - 2 * right, 2 * right, 2 * right), 0, -90);
    path.lineTo(box.left() + left, box.bottom());
    path.arcTo(QRectF(box.left(), box.bottom() - 2 * left, 2 * left, 2 * left), 270, -90);
    path.lineTo(box.left(), box.top() + left);
    path.arcTo(QRectF(box.left(), box.top(), 2 * left, 2 * left), 180, -90);
    path.closeSubpath();
    return path;
}

// The user's own status is the one they chose, kept with their settings.
QString footerStatus(PlimorState &state)
{
    // A missing status setting counts as online.
    return string(state.settings().settings()[u"status"], u"online"_s);
}

// Starts `animation` from the colour shown towards `target`, or jumps there
// when motion is off.
void fadeTo(QVariantAnimation &animation, const PlimorContext &context, QColor &shown, const QColor &target,
            QWidget *widget)
{
    // Being at the target is not enough to stop here. When the pointer leaves before the first
    // step of a fade, the colour shown still equals the new target while the animation heads for
    // the hover colour; it has to be stopped, or the hover colour would stay.
    if (shown == target && animation.state() != QAbstractAnimation::Running)
        return;
    const int duration = PMotion::msOf(context, int(footerFade.count()));
    animation.stop();
    // An invalid colour offers nothing to fade from, so the target is taken at once, as with a
    // duration of 0.
    if (duration <= 0 || !shown.isValid()) {
        shown = target;
        widget->update();
        return;
    }
    animation.setDuration(duration);
    // Starting from the colour on screen rather than from the last target lets a fade that is
    // reversed halfway turn back without a jump.
    animation.setStartValue(shown);
    animation.setEndValue(target);
    animation.start();
}

} // namespace

// ---- FooterButton -----------------------------------------------------------

FooterButton::FooterButton(PlimorContext &context, PGlyph icon, qreal iconSize, QString label, int width,
                           qreal leftRadius, qreal rightRadius, QWidget *parent)
    : QAbstractButton(parent),
      _context(context),
      _icon(std::move(icon)),
      _iconSize(iconSize),
      _width(width),
      _leftRadius(leftRadius),
      _rightRadius(rightRadius)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(width, buttonHeight);
    // Each animation step lands in _shownBackground, the colour paintEvent() fills with; fadeTo()
    // writes it directly only when it jumps.
    connect(&_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _shownBackground = value.value<QColor>();
        update();
    });
    connect(&context, &PlimorContext::appearanceChanged, this, &FooterButton::restyle);
    setLabel(std::move(label));
    // No event has chosen a background yet, so the resting colour is set here.
    restyle();
}

void FooterButton::setIcon(PGlyph icon)
{
    _icon = std::move(icon);
    update();
}

// A colour set here beats the hover and active tints of glyphColour(); nullopt hands the choice
// back to them.
void FooterButton::setIconColour(std::optional<QColor> colour)
{
    _iconColour = std::move(colour);
    update();
}

// The text is both accessible name and tip. An empty one removes the tip, a later one changes the
// message of the tip that exists, and the first non-empty one creates it. The halves of
// SplitVoiceButton start with empty labels, so the toggle gets its tip with the first setState().
void FooterButton::setLabel(const QString &label)
{
    _label = label;
    setAccessibleName(label);
    if (label.isEmpty()) {
        delete _tip;
        // Cleared so that the next non-empty label builds a new tip instead of reaching for the
        // deleted one.
        _tip = nullptr;
    } else if (_tip) {
        _tip->setMessage(label);
    } else {
        _tip = new PTip(_context, this, label, PTipSide::up);
    }
}

void FooterButton::setActive(bool active)
{
    if (_active == active)
        return;
    _active = active;
    restyle();
}

void FooterButton::setHighlighted(bool highlighted)
{
    if (_highlighted == highlighted)
        return;
    _highlighted = highlighted;
    restyle();
}

// One tint in three strengths: full under the pointer or while active, 55 percent of its own alpha
// while highlighted, and alpha 0 at rest. Rest keeps the tint's red, green and blue rather than
// using Qt::transparent, which is black with alpha 0, so that a fade changes opacity without
// passing through darker tones.
QColor FooterButton::backgroundColour() const
{
    const QColor tint = _context.surfaces().highest;
    if (_hovered || _active)
        return tint;
    if (_highlighted)
        return withOpacity(tint, tint.alphaF() * 0.55);
    return withOpacity(tint, 0);
}

QColor FooterButton::glyphColour() const
{
    if (_iconColour)
        return *_iconColour;
    return _hovered || _active ? _context.colors().onSurface : _context.colors().onSurfaceVariant;
}

QSize FooterButton::sizeHint() const
{
    return {_width, buttonHeight};
}

void FooterButton::restyle()
{
    fadeTo(_fade, _context, _shownBackground, backgroundColour(), this);
    // fadeTo() may return without asking for a repaint, yet the glyph's colour can have changed
    // while the background did not.
    update();
}

void FooterButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body = rect();
    painter.fillPath(roundedBody(body, _leftRadius, _rightRadius), _shownBackground);
    paintGlyph(painter, body, _icon, _iconSize, glyphColour());
    // The ring takes a single radius, so the larger is used: 8 for a body with 8 on one side and 0
    // on the other.
    paintFocusRing(painter, this, body, std::max(_leftRadius, _rightRadius), _context);
}

void FooterButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    // The flag changes before the signal goes out, because SplitVoiceButton answers hoverChanged
    // with its own restyle(), which asks for the hover state.
    _hovered = true;
    restyle();
    Q_EMIT hoverChanged(true);
}

void FooterButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    _hovered = false;
    restyle();
    Q_EMIT hoverChanged(false);
}

// ---- SplitVoiceButton -------------------------------------------------------

SplitVoiceButton::SplitVoiceButton(PlimorContext &context, QString identity, QString menuKey,
                                   std::function<void()> onPressed, MenuOpener onMenu, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _menuKey(std::move(menuKey)),
      _onPressed(std::move(onPressed)),
      _onMenu(std::move(onMenu)),
      _toggle(new FooterButton(context, PGlyph::line(footerMicGlyph), 20, QString(), 32, 8, 0)),
      _arrow(new FooterButton(context, PGlyph::line(footerChevronDown), 12, QString(), 18, 0, 8))
{
    setObjectName(identity);
    _toggle->setObjectName(identity + u"-toggle"_s);
    _arrow->setObjectName(identity + u"-arrow"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Both buttons were created without a parent; adding them to the installed layout makes this
    // widget their owner.
    row->addWidget(_toggle);
    row->addWidget(_arrow);
    // Either half reports to the pair, so that pointing at one lights up both.
    connect(_toggle, &FooterButton::hoverChanged, this, &SplitVoiceButton::restyle);
    connect(_arrow, &FooterButton::hoverChanged, this, &SplitVoiceButton::restyle);
    connect(_toggle, &QAbstractButton::clicked, this, [this] {
        if (_onPressed)
            _onPressed();
    });
    connect(_arrow, &QAbstractButton::clicked, this, [this] {
        // While the menu is open another click on the arrow starts nothing, so there is one
        // openMenu() at a time from here.
        if (!_menuOpen)
            runInBackground(openMenu(this), u"voice menu"_s);
    });
    connect(&context, &PlimorContext::appearanceChanged, this, &SplitVoiceButton::restyle);
}

QColor SplitVoiceButton::alertRed(const PlimorContext &context)
{
    return context.colors().brightness == Brightness::dark ? QColor(0xF2, 0x77, 0x7A) : QColor(0xC6, 0x2E, 0x39);
}

// Takes a translation key, not a text, and translates it at each call. UserFooter::rebuild() calls
// it again after a change of language, which renews the texts. The arrow gets an accessible name
// but no tip.
void SplitVoiceButton::setState(PGlyph icon, const QString &labelKey, bool active)
{
    _active = active;
    _toggle->setIcon(std::move(icon));
    _toggle->setLabel(_context.t(labelKey));
    _arrow->setAccessibleName(_context.t(_menuKey));
    restyle();
}

// Takes the badge over: the previous one is deleted and the new one becomes a child. Null just
// removes it.
void SplitVoiceButton::setBadge(QWidget *badge)
{
    delete _badge;
    _badge = badge;
    if (!badge)
        return;
    badge->setParent(this);
    // Presses on the badge fall through to the toggle beneath it.
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The badge sits on the glyph's corner, over the toggle, by design.
    markOverlay(badge);
    // setParent() hides a widget, so the badge has to be shown again afterwards.
    badge->show();
    badge->raise();
    // Called by hand because adding a badge does not resize this widget and no event would come.
    // The handler ignores its argument, so null is fine.
    resizeEvent(nullptr);
}

void SplitVoiceButton::resizeEvent(QResizeEvent *)
{
    if (!_badge)
        return;
    // On the glyph's top right corner: 4 above it and 3 to its right.
    const QRectF glyph(_toggle->x() + (_toggle->width() - 20) / 2.0, (_toggle->height() - 20) / 2.0, 20, 20);
    // A badge without a valid hint keeps the size it already has.
    const QSize size = _badge->sizeHint().isValid() ? _badge->sizeHint() : _badge->size();
    // With the toggle at x 0 and 32 wide, the glyph's box runs from 6 to 26. A badge 12 wide ends
    // 3 beyond it, at 29, and so starts at 17.
    _badge->setGeometry(QRect(QPoint(qRound(glyph.right() + 3 - size.width()), qRound(glyph.top() - 4)), size));
}

// Derives the look of both halves from _active, _menuOpen and the hover state, so it is called
// after a change to one of them. The red goes in as an explicit glyph colour and therefore holds
// under the pointer too; an open menu outranks the hover highlight in backgroundColour().
void SplitVoiceButton::restyle()
{
    _toggle->setIconColour(_active ? std::optional<QColor>(alertRed(_context)) : std::nullopt);
    _toggle->setActive(_menuOpen);
    _arrow->setActive(_menuOpen);
    _toggle->setHighlighted(hovered());
    _arrow->setHighlighted(hovered());
    _arrow->setIcon(PGlyph::line(_menuOpen ? footerChevronUp : footerChevronDown));
}

// Takes the button as a QPointer because the button can be destroyed while the menu is open. Up to
// the first co_await it is used untested, so callers must pass a live one, as the arrow's click
// handler does.
QCoro::Task<> SplitVoiceButton::openMenu(QPointer<SplitVoiceButton> self)
{
    self->_menuOpen = true;
    self->restyle();
    const QRectF anchor = anchorRectOf(self->_arrow);
    // Copied out of the button: the function object must outlive the wait even if the button, and
    // _onMenu with it, does not.
    const MenuOpener opener = self->_onMenu;
    try {
        if (opener)
            co_await opener(anchor);
    } catch (...) {
        // The arrow is put back before the exception goes on to the caller. With _menuOpen left
        // set, the click handler would refuse to open the menu again.
        if (self) {
            self->_menuOpen = false;
            self->restyle();
        }
        throw;
    }
    if (!self)
        co_return;
    self->_menuOpen = false;
    self->restyle();
}

// ---- FooterIdentity ---------------------------------------------------------

FooterIdentity::FooterIdentity(PlimorContext &context, QWidget *parent) : QAbstractButton(parent), _context(context)
{
    setObjectName(u"footer-identity"_s);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Lets the layout squeeze the button below its hint; paintEvent() elides both texts to the
    // width that remains.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    connect(&_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _shownBackground = value.value<QColor>();
        update();
    });
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_onTap)
            _onTap();
    });
    // Size and ring colour are fixed when the avatar is made, so a new appearance needs a new
    // avatar, and the hint depends on the scale as well.
    connect(&context, &PlimorContext::appearanceChanged, this, [this] {
        rebuildAvatar();
        updateGeometry();
    });
}

UserAvatar *FooterIdentity::avatar() const
{
    return _avatar;
}

qreal FooterIdentity::avatarSize() const
{
    return 32 * PDesktopMetrics::scale(_context);
}

void FooterIdentity::setPerson(Person person, std::function<void()> onTap)
{
    _person = std::move(person);
    _onTap = std::move(onTap);
    // Name, handle and translated status are joined into one phrase: for the name Ann and the
    // username ann it begins "Ann, @ann, " and ends with the status.
    QStringList parts{_person.displayName};
    parts.append(u"@"_s + _person.username);
    parts.append(_context.t(_person.status));
    setAccessibleName(parts.join(u", "_s));
    rebuildAvatar();
    update();
}

// Replaces the avatar instead of changing it. Besides a new person and a new appearance, hover in
// either direction leads here, since the ring has to match the background behind it.
void FooterIdentity::rebuildAvatar()
{
    delete _avatar;
    PlimorState *state = _context.app();
    std::optional<User> user = state ? state->session().user() : std::nullopt;
    // Without a session user, a minimal record is made from the name and picture that setPerson()
    // received.
    if (!user)
        user = User(JsonMap{{u"display_name"_s, _person.displayName}, {u"avatar_url"_s, _person.avatarUrl}});
    // The presence mark's cut-out is the colour behind it.
    const QColor ring = _hovered ? _context.surfaces().highest : PMenuColors::of(_context).secondary;
    _avatar = new UserAvatar(_context, *user, avatarSize(), _person.status, ring, this);
    // One button for assistive technology: the avatar speaks through it.
    _avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    _avatar->setAccessibleName(QString());
    _avatar->show();
    resizeEvent(nullptr);
}

QSize FooterIdentity::sizeHint() const
{
    // At scale 1 the avatar is 32 and the button 40 high, which leaves 4 above and below; at 1.25
    // it is 40 and 48.
    return {160, qRound(avatarSize()) + 8};
}

void FooterIdentity::resizeEvent(QResizeEvent *)
{
    // The 6 on the left is counted again in paintEvent() when the text's start is worked out, so
    // both must change together.
    if (_avatar)
        _avatar->move(6, (height() - _avatar->sizeHint().height()) / 2);
}

void FooterIdentity::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF body = rect();
    const QColor background = _shownBackground.isValid() ? _shownBackground : QColor(Qt::transparent);
    PTextStyle nameStyle = _context.theme().text.labelLarge;
    nameStyle.size = 14;
    nameStyle.weight = 600;
    PTextStyle handleStyle = _context.theme().text.labelLarge;
    handleStyle.size = 12;
    handleStyle.weight = 400;
    const QFont nameFont = _context.font(nameStyle);
    const QFont handleFont = _context.font(handleStyle);
    const QColor nameInk = _context.colors().onSurface;
    const QColor handleInk = _context.colors().onSurfaceVariant;
    const auto draw = [&](QPainter &on) {
        on.setRenderHint(QPainter::Antialiasing);
        on.setPen(Qt::NoPen);
        on.setBrush(background);
        on.drawRoundedRect(body, 8, 8);

        // Margin, avatar and gap: at scale 1 the text starts at 6 + 32 + 8 = 46, and a button 160
        // wide leaves it 108. In a button squeezed narrower than that the width stops at 0 instead
        // of going negative.
        const qreal left = 6 + avatarSize() + 8;
        const qreal width = std::max<qreal>(0, body.width() - left - 6);
        const qreal nameHeight = QFontMetricsF(nameFont).height();
        const qreal handleHeight = QFontMetricsF(handleFont).height();
        // Name and handle are centred as one block, the handle directly below the name.
        const qreal top = (body.height() - nameHeight - handleHeight) / 2;
        on.setFont(nameFont);
        on.setPen(nameInk);
        on.drawText(QRectF(left, top, width, nameHeight), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    QFontMetricsF(nameFont).elidedText(_person.displayName, Qt::ElideRight, width));
        on.setFont(handleFont);
        on.setPen(handleInk);
        on.drawText(QRectF(left, top + nameHeight, width, handleHeight),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    QFontMetricsF(handleFont).elidedText(u"@"_s + _person.username, Qt::ElideRight, width));
    };
    // The own avatar's moving frame lies over this button and repaints it
    // with each frame: the name and handle are laid out and drawn once. The
    // focus ring follows the keyboard and is drawn live over them.
    const size_t key = qHashMulti(0, _person.displayName, _person.username, background.rgba(), nameInk.rgba(),
                                  handleInk.rgba(), nameFont.key(), handleFont.key(), avatarSize());
    // Whatever draw() depends on has to be in the key or the size; a value left out would keep an
    // outdated picture on screen. The background is part of it, so each step of a hover fade is
    // drawn anew.
    _painted.paint(painter, size(), key, draw);
    // The hint set inside draw() belongs to the painter passed there, and draw() need not run at
    // all, so the ring's painter gets its own.
    painter.setRenderHint(QPainter::Antialiasing);
    paintFocusRing(painter, this, body, 8, _context);
}

void FooterIdentity::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    // Set before rebuildAvatar(), which picks the ring colour by it.
    _hovered = true;
    fadeTo(_fade, _context, _shownBackground, _context.surfaces().highest, this);
    rebuildAvatar();
}

void FooterIdentity::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    _hovered = false;
    // Fades to the hover colour at alpha 0, so only the opacity changes on the way out.
    fadeTo(_fade, _context, _shownBackground, withOpacity(_context.surfaces().highest, 0), this);
    rebuildAvatar();
}

// ---- UserFooter -------------------------------------------------------------

UserFooter::UserFooter(PlimorContext &context, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _card(new QWidget),
      _identity(new FooterIdentity(context))
{
    setObjectName(u"UserFooter"_s);
    _card->setObjectName(u"user-panel"_s);
    PlimorContext *plimor = &context;
    QPointer<UserFooter> self(this);
    // Shared by the mute and deafen presses: runs the action over the footer's window and does
    // nothing once the footer is gone.
    const auto run = [self, plimor](ActionFactory action, QString what) {
        if (self)
            runInBackground(perform(self->window(), plimor, std::move(action)), std::move(what));
    };
    _microphone = new SplitVoiceButton(
        context, u"footer-mic"_s, u"inputDevice"_s,
        [plimor, run] {
            if (PlimorState *state = plimor->app())
                run([state]() -> QCoro::Task<> { co_await state->voice().toggleMute(); }, u"mute"_s);
        },
        [self, plimor](QRectF anchor) -> QCoro::Task<> {
            // The last argument is what tells the two menus apart: true for the microphone, false
            // for the headphones.
            co_await showVoiceMenu(self ? self->window() : nullptr, plimor, anchor, true);
        });
    _microphone->setBadge(new NoiseIndicator(context, true));
    _headphones = new SplitVoiceButton(
        context, u"footer-headphones"_s, u"outputDevice"_s,
        [plimor, run] {
            if (PlimorState *state = plimor->app())
                run([state]() -> QCoro::Task<> { co_await state->voice().toggleDeaf(); }, u"deafen"_s);
        },
        [self, plimor](QRectF anchor) -> QCoro::Task<> {
            co_await showVoiceMenu(self ? self->window() : nullptr, plimor, anchor, false);
        });
    _settings =
        new FooterButton(context, PGlyph::line(footerSettingsGlyph), 20, context.t(u"userSettings"_s), 32, 8, 8);
    _settings->setObjectName(u"footer-settings"_s);
    connect(_settings, &QAbstractButton::clicked, this, [plimor] {
        if (PlimorState *state = plimor->app())
            state->navigation().open(u"settings"_s);
    });

    // The identity takes the width the buttons leave over, so a narrow footer shortens the name
    // and handle rather than the controls.
    layout::Row{layout::Expanded{identityRegion()},
                layout::Space{4},
                layout::Aligned{_microphone, Qt::AlignVCenter},
                layout::Space{4},
                layout::Aligned{_headphones, Qt::AlignVCenter},
                layout::Space{4},
                layout::Aligned{new LearningTarget(context, u"settings"_s, _settings), Qt::AlignVCenter}}
        .padding(QMargins(6, 6, 6, 6))
        .attachTo(_card);
    auto *column = new QVBoxLayout(this);
    // The margins keep room for the shadow. It is painted by this widget around the card, as the
    // card could not paint outside its own rectangle.
    column->setContentsMargins(shadowLeft, shadowTop, shadowRight, shadowBottom);
    column->addWidget(_card);

    // The first function condenses what rebuild() shows into bytes that can be compared, the
    // second applies a change. A value newly shown by rebuild() has to be added to the snapshot
    // too. The language revision is there because labels are translated during the rebuild.
    _context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            if (!state)
                return QByteArray();
            const std::optional<User> &user = state->session().user();
            return encodeJson(Json(JsonMap{
                {u"user"_s, user ? Json(user->record()) : Json()},
                {u"status"_s, footerStatus(*state)},
                {u"mute"_s, state->voice().selfMute()},
                {u"deaf"_s, state->voice().selfDeaf()},
                {u"language"_s, state->texts().languageRevision()},
            }));
        },
        [this] { rebuild(); });
    connect(&context, &PlimorContext::appearanceChanged, this, [this] {
        _card->setMinimumHeight(cardHeight());
        update();
    });
    _card->setMinimumHeight(cardHeight());
    // The identity and the split buttons are built blank, so they are filled here without waiting
    // for a change.
    rebuild();
}

int UserFooter::cardHeight() const
{
    // Rounded up so that no fraction is lost: 52 at scale 1, 58 at 1.1, where the product is 57.2.
    // It is set as a minimum, so the content can still make the card higher.
    return int(std::ceil(52 * PDesktopMetrics::scale(_context)));
}

QWidget *UserFooter::identityRegion()
{
    PlimorContext *plimor = &_context;
    QPointer<UserFooter> self(this);
    // Reads the user when it is called, not when the region is built, so the entries fit whoever
    // is signed in at that time.
    const auto actions = [self, plimor]() -> QList<MenuAction> {
        QList<MenuAction> entries;
        PlimorState *state = plimor->app();
        const std::optional<User> user = state ? state->session().user() : std::nullopt;
        if (!self)
            return entries;
        // The entries capture the window weakly instead of the footer, since a chosen action may
        // run after the footer has been replaced.
        const QPointer<QWidget> window = self->window();
        MenuAction profile{u"profile"_s, PGlyph::line(footerProfileGlyph)};
        // Without a user the profile entry stays in the menu but has no handler, while the copy
        // and share entries are left out altogether.
        if (user) {
            profile.onSelected = [window, plimor, user] {
                runInBackground(showProfile(window, plimor, *user), u"profile"_s);
            };
            profile.onSelectedAt = [window, plimor, user](QRectF anchor) {
                ProfileOpening opening;
                opening.anchor = anchor;
                runInBackground(showProfile(window, plimor, *user, opening), u"profile"_s);
            };
        }
        entries.append(profile);
        if (user) {
            MenuAction copy{u"copyHandle"_s, PGlyph::line(footerCopyGlyph)};
            copy.onSelected = [window, plimor, user] {
                // The handle is made into a string before the coroutine starts, so the action
                // carries its own copy.
                const QString handle = u"@"_s + user->username();
                runInBackground(perform(window, plimor,
                                        [window, plimor, handle]() -> QCoro::Task<> {
                                            co_await copyProfileText(window, plimor, handle);
                                        }),
                                u"copy handle"_s);
            };
            entries.append(copy);
            MenuAction share{u"shareProfile"_s, PGlyph::line(footerShareGlyph)};
            share.onSelected = [self, window, plimor, user] {
                // This handler is given no rectangle, so the card serves as anchor; if the footer
                // is gone, an empty one is passed.
                const QRectF anchor = self ? anchorRectOf(self->card()) : QRectF();
                runInBackground(showProfileIdentity(window, plimor, *user, anchor), u"share profile"_s);
            };
            share.onSelectedAt = [window, plimor, user](QRectF anchor) {
                runInBackground(showProfileIdentity(window, plimor, *user, anchor), u"share profile"_s);
            };
            entries.append(share);
        }
        MenuAction feedback{u"sendFeedback"_s, PGlyph::line(footerFeedbackGlyph)};
        feedback.onSelected = [window, plimor] { runInBackground(feedbackDialog(window, plimor), u"feedback"_s); };
        entries.append(feedback);
        return entries;
    };
    return new ContextRegion(_context, true, actions, _identity);
}

void UserFooter::rebuild()
{
    PlimorState *state = _context.app();
    const std::optional<User> user = state ? state->session().user() : std::nullopt;
    FooterIdentity::Person person;
    person.status = state ? footerStatus(*state) : u"online"_s;
    // Stays empty without a user; FooterIdentity tests it before calling, so a press then does
    // nothing.
    std::function<void()> onTap;
    if (user) {
        person.displayName = user->name();
        person.username = user->username();
        person.avatarUrl = user->avatar();
        PlimorContext *plimor = &_context;
        QPointer<FooterIdentity> identity = _identity;
        onTap = [identity, plimor] {
            if (identity)
                runInBackground(showOwnProfilePopover(identity->window(), plimor, anchorRectOf(identity)),
                                u"own profile"_s);
        };
    }
    _identity->setPerson(person, onTap);
    // Without a state both read as off, which shows the plain icons.
    const bool muted = state && state->voice().selfMute();
    const bool deafened = state && state->voice().selfDeaf();
    // The icon shows the present state while the label names what a press will do: muted pairs the
    // muted glyph with "unmute".
    _microphone->setState(PGlyph::line(muted ? footerMicMutedGlyph : footerMicGlyph), muted ? u"unmute"_s : u"mute"_s,
                          muted);
    _headphones->setState(PGlyph::line(deafened ? footerDeafenedGlyph : footerHeadphonesGlyph),
                          deafened ? u"undeafen"_s : u"deafen"_s, deafened);
    _settings->setLabel(_context.t(u"userSettings"_s));
}

void UserFooter::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF body = QRectF(_card->geometry());
    const PMenuColors colours = PMenuColors::of(_context);
    // The own avatar's moving frame stands on this card: its many layers of
    // shadow are drawn once, not under every frame.
    const size_t key =
        qHashMulti(0, body.x(), body.y(), body.width(), body.height(), colours.border.rgba(), colours.secondary.rgba());
    // The card's position is part of the key along with its size, because the picture covers the
    // whole footer and the shadow is placed by the card's rectangle.
    _background.paint(painter, size(), key, [&](QPainter &picture) {
        picture.setRenderHint(QPainter::Antialiasing);
        // The shadow goes first; the body drawn after it covers the part that lies under the card.
        paintElevation(picture, body, radius);
        picture.setPen(QPen(colours.border, 1));
        picture.setBrush(colours.secondary);
        // The inset of half a pixel centres the 1 wide border on the outermost pixels. Drawn on
        // the edge itself it would spread over two pixel rows and look blurred.
        picture.drawRoundedRect(body.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    });
}

} // namespace plimor

#include "moc_user_footer.cpp"
