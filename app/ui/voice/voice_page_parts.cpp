/*
 * Builds the pieces a voice page is put together from: a participant's tile, a control bar button,
 * the room nobody is in and the room still being joined. A tile keeps its pieces inside a body
 * widget, and each resize of that body runs arrange(), which rebuilds what depends on the size and
 * then places it. A control bar button is driven by its options: setOptions() stores them, fades
 * the fill and refreshes the texts, and painting and the accessibility interface read the same
 * options. The two rooms are mostly fixed layouts whose button starts the join or the leave.
 */
#include "ui/voice/voice_page_parts.h"

#include "core/async/async.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/voice/voice_room.h"
#include "ui/kit/brand/plimor_mascot.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/p_adaptive_icon.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/page/motions.h"
#include "ui/kit/page/text_view.h"
#include "ui/kit/theme/colour_rules.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/tips/p_tip.h"
#include "ui/people/person_region.h"
#include "ui/people/show_profile.h"
#include "ui/voice/voice_preview.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t microphoneOffGlyph = 59700;
constexpr char32_t headphonesGlyph = 59682;
constexpr char32_t hangUpGlyph = 59711;
constexpr int controlFadeMs = 200;
constexpr qreal disabledIconOpacity = 0.35;

// The participant's name on a dark plate; a tap opens the profile.
class TileName : public QAbstractButton {
public:
    // The name is kept as the button's own text, so measuring, painting and the accessible name
    // all read one string.
    TileName(QString name, QFont font, QWidget *parent = nullptr) : QAbstractButton(parent), _font(std::move(font))
    {
        setText(std::move(name));
        setAccessibleName(text());
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

    // Text 50 wide gives 50 + 12 + 1 = 63. Painting takes the 12 of padding off again and has 51
    // left, so a name at its hint's width isn't elided.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(_font);
        return {metrics.horizontalAdvance(text()) + 2 * padX + 1, metrics.height() + 2 * padY};
    }
    // The minimum width is the padding alone, because the name is the piece that gives way in a
    // narrow tile.
    QSize minimumSizeHint() const override { return {2 * padX, sizeHint().height()}; }
    const QFont &labelFont() const { return _font; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, qRound(255 * 0.65)));
        painter.drawRoundedRect(QRectF(rect()), 4, 4);
        painter.setFont(_font);
        painter.setPen(Qt::white);
        const QRect box = rect().adjusted(padX, padY, -padX, -padY);
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(_font).elidedText(text(), Qt::ElideRight, box.width()));
    }

private:
    static constexpr int padX = 6;
    static constexpr int padY = 2;
    QFont _font;
};

// The tile's card: its colour, and the pieces laid out again at each size.
class TileBody : public QWidget {
public:
    TileBody(PlimorContext &context, std::function<void()> arrange) : _context(context), _arrange(std::move(arrange)) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), _context.surfaces().card);
    }
    // Runs at every size change of the body, so the callback may place the body's children but
    // must not resize the body itself, which would bring it back here.
    void resizeEvent(QResizeEvent *) override { _arrange(); }

private:
    PlimorContext &_context;
    std::function<void()> _arrange;
};

// Name, value (the state) and toggle of a control bar button.
class CallControlAccessible : public QAccessibleWidget {
public:
    explicit CallControlAccessible(CallControl *control) : QAccessibleWidget(control, QAccessible::Button) {}

    // The toggle state comes from the options and not from Qt's own check state, which the control
    // turns off in its constructor. A control without an action is reported as disabled.
    QAccessible::State state() const override
    {
        QAccessible::State result = QAccessibleWidget::state();
        const auto *control = static_cast<const CallControl *>(widget());
        result.disabled = !control->options().action;
        result.checkable = true;
        result.checked = control->options().active;
        result.pressed = control->options().active;
        return result;
    }

    // Only the name and the value are answered here. The other kinds, such as the description that
    // appearanceChanged() sets, come from the base class.
    QString text(QAccessible::Text kind) const override
    {
        const auto *control = static_cast<const CallControl *>(widget());
        if (kind == QAccessible::Name)
            return control->context().t(control->options().labelKey);
        if (kind == QAccessible::Value)
            return control->stateText();
        return QAccessibleWidget::text(kind);
    }
};

// Qt asks its installed factories with an object's class name, and null passes the question on.
// The widget check comes before the cast because the interface works on a widget.
QAccessibleInterface *callControlAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String(CallControl::staticMetaObject.className()) && object->isWidgetType())
        return new CallControlAccessible(static_cast<CallControl *>(object));
    return nullptr;
}

} // namespace

// ---- ParticipantTile --------------------------------------------------------

ParticipantTile::ParticipantTile(PlimorContext &context, VoicePerson participant, User user, int hue, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _participant(std::move(participant)),
      _user(std::move(user)),
      _hue(hue),
      _body(new TileBody(context, [this] { arrange(); })),
      _region(new PersonRegion(context, _user, _body))
{
    setObjectName(u"voice-tile-"_s + _participant.id);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_region);
    // A tile with a camera gets its media here and no avatar, ring or pulse: arrange() takes the
    // media branch, and setSpeaking() then finds nothing to light.
    if (showsVideo()) {
        // The long condition is true when this is the signed-in user's own tile. Without a state
        // or a signed-in user it is false, and the id is not read.
        _media = new ParticipantMedia(context, _participant, false,
                                      context.app() && context.app()->session().user() &&
                                          context.app()->session().user()->id() == _participant.id,
                                      _body);
        // The camera fills the tile under its name and marks.
        markOverlay(_media);
    }
}

// The avatar takes 0.4 of the height: 150 gives 60. Up to a height of 70 it stays at 28 and from
// 240 on at 96, so resizing within those ranges doesn't change the avatar's size.
qreal ParticipantTile::avatarSizeFor(int height)
{
    return std::clamp(0.4 * height, 28.0, 96.0);
}

// Either a stream or a track is enough for the tile to count as showing a camera.
bool ParticipantTile::showsVideo() const
{
    return _participant.cameraStream.has_value() || _participant.cameraTrack.has_value();
}

// Changes the marks in place, without a rebuild. The ring and the pulse are null in a camera tile
// and before the first arrange(). The flag is stored all the same, so that a ring built later
// starts in the right state.
void ParticipantTile::setSpeaking(bool speaking)
{
    if (_participant.speaking == speaking)
        return;
    _participant.speaking = speaking;
    if (_ring)
        _ring->setSpeaking(speaking);
    if (_pulse)
        _pulse->setActive(speaking);
}

// arrange() picks the same sizes from the height it is laying out, so a change here has to be made
// there too.
qreal ParticipantTile::nameSize() const
{
    return compact() ? 11 : _context.phoneSize<qreal>(13, 16);
}

void ParticipantTile::arrange()
{
    const int w = _body->width();
    const int h = _body->height();
    const bool small = compactAt(h);
    const qreal avatarSize = avatarSizeFor(h);

    // The name and the marks are rebuilt only when the tile crosses between compact and full, not
    // at each resize step. The label row below uses the name without a null check, so the first
    // call has to come through here.
    if (_builtCompact != small) {
        // The name is always made again below, but the badge and the muted mark may not be, so
        // those two pointers are cleared after the delete.
        delete _name;
        delete _badge;
        _badge = nullptr;
        delete _muted;
        _muted = nullptr;
        QFont font = _context.font(_context.theme().text.bodyMedium.withWeight(600));
        font.setPixelSize(qRound(small ? 11 : _context.phoneSize<qreal>(13, 16)));
        auto *name = new TileName(_participant.name, font, _body);
        name->setObjectName(u"voice-tile-name"_s);
        connect(name, &QAbstractButton::clicked, this, [this] { openProfile(); });
        _name = name;
        if (!small)
            _badge = new CallConnectionBadge(_context, _participant.id, _participant.name, _participant.quality, _body);
        if (_participant.muted) {
            _muted = new PAdaptiveIcon(_context, PGlyph::line(microphoneOffGlyph), small ? 13.0 : 16.0,
                                       _context.colors().error, _context.t(u"voiceTileMuted"_s), _body);
            _muted->setObjectName(u"voice-tile-muted"_s);
        }
        // A piece with nothing to show stays hidden rather than sitting at a
        // stray place.
        for (QWidget *piece : {_name, static_cast<QWidget *>(_badge), static_cast<QWidget *>(_muted)})
            if (piece)
                piece->setVisible(!piece->sizeHint().isEmpty());
    }

    if (_media)
        _media->setGeometry(_body->rect());
    else if (_builtCompact != small || _builtAvatarSize != avatarSize) {
        // The avatar goes into the ring and the ring into the pulse, and only the pulse is deleted
        // here. All three pointers are set anew together, so setSpeaking() never meets one from
        // the previous build.
        delete _pulse;
        _avatar = new Avatar(_context, Avatar::Options{_participant.name, _user.avatar(), avatarSize, std::nullopt,
                                                       _hue, _user.orvane()});
        QColor green = speakingGreen(_context);
        green.setAlphaF(0.6f);
        _ring = new SpeakingRing(_context, _avatar, small ? 3 : 7, 3, green, _participant.speaking,
                                 PMotion::msOf(_context));
        _ring->setObjectName(u"voice-avatar-ring-"_s + _participant.id);
        _pulse = new SignalPulse(_context, _ring, _participant.speaking, _context.surfaces().card, _body);
        // Qt keeps a child hidden when it is made after its parent was shown, so the pulse has to
        // be shown explicitly.
        _pulse->show();
    }
    // Stored only after both tests above. Set any earlier, the avatar test would miss a change of
    // form that leaves the avatar size the same, and the ring would keep the other form's measure.
    _builtCompact = small;
    _builtAvatarSize = avatarSize;

    if (_pulse) {
        const QSize side = _pulse->sizeHint();
        // The lift moves the avatar above the middle, clear of the label row. In a tile 200 high
        // with a lift of 24, a pulse 110 high starts at (200 - 24 - 110) / 2 = 33 instead of 45.
        // In a tile too low for it, the top stays at 0.
        const int lift = small ? 16 : 24;
        _pulse->setGeometry((w - side.width()) / 2, std::max(0, (h - lift - side.height()) / 2), side.width(),
                            side.height());
    }

    // The label row: the name takes what the marks leave.
    const int edge = small ? 4 : 8;
    const int gap = 6;
    // `right` is the free edge, moving left as marks are placed. With w = 200 and edge = 8 it
    // starts at 192. A muted mark 16 wide goes to 176 and leaves 170, a badge 30 wide goes to 140
    // and leaves 134, and the name may take up to 134 - 8 = 126.
    int right = w - edge;
    const int rowHeight = _name->sizeHint().height();
    const int rowTop = h - edge - rowHeight;
    for (QWidget *mark : {static_cast<QWidget *>(_muted), static_cast<QWidget *>(_badge)}) {
        if (!mark)
            continue;
        const QSize size = mark->sizeHint();
        // A mark without width takes no gap either, so the name gets that room.
        if (size.width() == 0)
            continue;
        right -= size.width();
        // A mark taller than the row (the bars' tap area) stays inside the
        // tile.
        const int top = std::clamp(rowTop + (rowHeight - size.height()) / 2, 0, std::max(0, h - size.height()));
        mark->setGeometry(right, top, size.width(), size.height());
        right -= gap;
    }
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // doesn't allow. When the marks use up the row, the name's width becomes 0.
    const int nameWidth = std::clamp(_name->sizeHint().width(), 0, std::max(0, right - edge));
    _name->setGeometry(edge, rowTop, nameWidth, rowHeight);
}

void ParticipantTile::openProfile()
{
    ProfileOpening opening;
    // The name's rectangle is the anchor only where profiles open as popovers. Otherwise the
    // opening keeps its defaults.
    if (desktopPopovers(this))
        opening.anchor = anchorRectOf(_name);
    runInBackground(showProfile(this, &_context, _user, opening), u"voice tile profile"_s);
}

// ---- CallControl ------------------------------------------------------------

CallControl::CallControl(PlimorContext &context, Options options, QWidget *parent)
    : PControl(context, options.action, parent),
      _options(std::move(options)),
      _fade(new QVariantAnimation(this)),
      _tip(new PTip(context, this, QString(), std::nullopt, true))
{
    // A static local is initialised once, so the factory is installed with the first control and
    // not again for later ones.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(callControlAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCheckable(false);
    _shownFill = fillColour();
    context.followTickers(_fade);
    // Each step of the fade lands in _shownFill, the colour paintEvent() uses, so painting needs
    // no knowledge of the animation.
    connect(_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _shownFill = value.value<QColor>();
        update();
    });
    // The tip was made with an empty text. This call gives it its message and sets the accessible
    // name and description.
    appearanceChanged();
}

// The fade has to start before appearanceChanged(). With no fade running, that method sets the
// shown fill to the target at once, and fadeTo() would then find nothing left to fade.
void CallControl::setOptions(Options options)
{
    _options = std::move(options);
    setOnPressed(_options.action);
    fadeTo(fillColour());
    appearanceChanged();
}

// Starts from the colour on screen, so a change in the middle of a fade goes on from the mixed
// colour without a jump. When the motion setting gives no duration, or the colour is already
// right, the fill is set directly.
void CallControl::fadeTo(QColor fill)
{
    _fade->stop();
    const int duration = PMotion::msOf(context(), controlFadeMs);
    if (duration == 0 || fill == _shownFill) {
        _shownFill = fill;
        update();
        return;
    }
    _fade->setStartValue(_shownFill);
    _fade->setEndValue(fill);
    _fade->setDuration(duration);
    _fade->start();
}

QString CallControl::stateText() const
{
    return _options.stateKey ? context().t(*_options.stateKey) : QString();
}

// A label "Microphone" with the state "Off" reads "Microphone · Off". Without a state key the
// label stands alone.
QString CallControl::tooltipText() const
{
    const QString label = context().t(_options.labelKey);
    return _options.stateKey ? label + u" · "_s + stateText() : label;
}

// Danger comes before active, so a control with both is shown as danger. A theme without a valid
// container colour falls back to its surface colour.
QColor CallControl::fillColour() const
{
    const ColorScheme &colors = context().colors();
    if (_options.danger)
        return colors.error;
    if (_options.active)
        return colors.primary;
    return colors.surfaceContainerHighest.isValid() ? colors.surfaceContainerHighest : colors.surface;
}

// Tests in the same order as fillColour(), so that the icon always gets the colour meant for its
// fill. Only a control that is neither danger nor active is dimmed when it has no action.
QColor CallControl::iconColour() const
{
    const ColorScheme &colors = context().colors();
    if (_options.danger)
        return colors.onError;
    if (_options.active)
        return colors.onPrimary;
    return _options.action ? colors.onSurface : withOpacity(colors.onSurface, disabledIconOpacity);
}

qreal CallControl::iconSize() const
{
    return context().phoneSize<qreal>(20, 24);
}

void CallControl::appearanceChanged()
{
    const QString label = context().t(_options.labelKey);
    setAccessibleName(label);
    setAccessibleDescription(stateText());
    _tip->setMessage(tooltipText());
    // A running fade is left to finish. Otherwise the fill follows at once, which is how a new
    // theme's colours reach a control at rest.
    if (_fade->state() != QAbstractAnimation::Running)
        _shownFill = fillColour();
    PControl::appearanceChanged();
}

QSize CallControl::sizeHint() const
{
    return context().mobile() ? QSize(44, 44) : QSize(52, 44);
}

void CallControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_shownFill);
    painter.drawRoundedRect(body, radius, radius);
    // A press wins over hovering, with twice the opacity: 0.16 against 0.08. A disabled control
    // gets no wash.
    if (isEnabled() && (isDown() || underMouse())) {
        // The press wash stays inside the rounded shape.
        QColor ink = iconColour();
        ink.setAlphaF(isDown() ? 0.16f : 0.08f);
        painter.setBrush(ink);
        painter.drawRoundedRect(body, radius, radius);
    }
    PAdaptiveIcon::paint(painter, body, _options.icon, iconSize(), iconColour(), context(), this);
}

// ---- EmptyVoiceRoom ---------------------------------------------------------

EmptyVoiceRoom::EmptyVoiceRoom(PlimorContext &context, Action onJoin, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _content(new QWidget),
      _join(new PButton(context, u"joinVoiceCall"_s, std::move(onJoin), PGlyph::line(headphonesGlyph))),
      _scroll(new QScrollArea)
{
    setObjectName(u"voice-empty-room-background"_s);
    _content->setObjectName(u"voice-empty-room-content"_s);
    _join->setObjectName(u"voice-empty-room-join"_s);
    auto *mascot = new PlimorMascot(context, 128, u"sleeping"_s, true);
    auto *title =
        new TextView(context, context.t(u"voiceEmpty"_s), context.theme().text.headlineSmall, Qt::AlignHCenter);
    auto *hint =
        new TextView(context, context.t(u"voiceHint"_s),
                     context.theme().text.bodyMedium.withColor(context.colors().onSurfaceVariant), Qt::AlignHCenter);
    auto *column = new QVBoxLayout(_content);
    column->setContentsMargins(16, 0, 16, 0);
    column->setSpacing(12);
    column->addWidget(mascot, 0, Qt::AlignHCenter);
    column->addWidget(title);
    column->addWidget(hint);
    column->addSpacing(4);
    column->addWidget(_join, 0, Qt::AlignHCenter);
    _content->setMaximumWidth(contentWidth);

    // The holder centres the content in the room's height less 16 above
    // and below; a room too low for it scrolls.
    auto *holder = new QWidget;
    auto *centre = new QVBoxLayout(holder);
    centre->setContentsMargins(0, 16, 0, 16);
    centre->addStretch(1);
    centre->addWidget(_content, 0, Qt::AlignHCenter);
    centre->addStretch(1);
    _scroll->setObjectName(u"voice-empty-room-scroll"_s);
    _scroll->setFrameShape(QFrame::NoFrame);
    // Lets the holder grow to the height of the view, which gives the stretches above and below
    // the content something to share.
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    holder->setAutoFillBackground(false);
    _scroll->setWidget(holder);
    themeScrollBars(_scroll, context);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_scroll);
}

void EmptyVoiceRoom::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The content is added with a centre alignment, so the layout alone would give it the width of
    // its hint. The fixed width makes it as wide as the room, up to contentWidth.
    _content->setFixedWidth(std::min(contentWidth, width()));
}

void EmptyVoiceRoom::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, _context.surfaces().surface);
    gradient.setColorAt(1, _context.surfaces().card);
    painter.fillRect(rect(), gradient);
}

// ---- ConnectingVoiceRoom ----------------------------------------------------

ConnectingVoiceRoom::ConnectingVoiceRoom(PlimorContext &context, JsonList states, QWidget *parent) : QWidget(parent)
{
    setObjectName(u"voice-connecting-room"_s);
    PlimorContext *plimor = &context;
    QPointer<ConnectingVoiceRoom> self(this);
    _leave = new PButton(
        context, u"leaveCall"_s,
        [self, plimor] {
            // The state is read at the click, not when the room is built, so a state that has gone
            // since then ends the action here. The guarded pointer does the same for a room
            // already deleted.
            PlimorState *state = plimor->app();
            if (!self || !state)
                return;
            runInBackground(
                perform(self.data(), plimor, [state]() -> QCoro::Task<> { co_await state->voice().leaveVoice(true); }),
                u"leave voice"_s);
        },
        PGlyph::line(hangUpGlyph), true);
    _leave->setObjectName(u"voice-connecting-leave"_s);

    // The text and the leave button share a line while they fit, and the button moves below the
    // text in a narrow room.
    auto *line = new QWidget;
    auto *wrap = new WrapLayout(12, 12, WrapLayout::Lines::packed, line);
    wrap->setContentsMargins(0, 0, 0, 0);
    auto *connecting = new TextView(context, context.t(u"voiceConnecting"_s), context.theme().text.bodyLarge);
    connecting->setObjectName(u"voice-connecting-text"_s);
    connecting->setMinimumWidth(1);
    wrap->addWidget(connecting);
    wrap->addWidget(_leave);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 16, 0, 0);
    column->setSpacing(12);
    column->addWidget(line, 0, Qt::AlignHCenter);
    // With states to show, the preview takes the rest of the height, without its actions.
    // Otherwise a stretch takes it, so the connecting line stays at the top either way.
    if (!states.isEmpty()) {
        VoicePreviewView::Options options;
        options.actionsShown = false;
        options.states = std::move(states);
        _preview = new VoicePreviewView(context, std::move(options));
        column->addWidget(_preview, 1);
    } else
        column->addStretch(1);
}

} // namespace plimor

#include "moc_voice_page_parts.cpp"
