/*
 * Builds the card that shows one person in a call, and the slider row that sets one person's
 * volume. The card nests its widgets: an aura holds a painted surface, and on that surface lie the
 * pulsing avatar, the name plate and an optional connection badge. Each resize of the surface runs
 * placeParts, which either moves the parts or, when the height calls for another avatar size or
 * for compact spacing, has build make them anew and place them. Voice changes take a separate path
 * through setVoice, which updates the border and the aura without building. Taps and long presses
 * are caught by event filters, so the child widgets need no mouse code of their own.
 */
#include "ui/voice/mobile_call_person.h"

#include "ui/kit/controls/call_symbols.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/menus/context_region.h"
#include "ui/kit/page/motions.h"
#include "ui/kit/theme/colour_rules.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/kit/tips/plain_tool_tip.h"
#include "ui/voice/call_colours.h"
#include "ui/voice/voice_preview.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Given as opaque; the plate sets its own alpha of 0.9 when it paints.
constexpr QRgb plateFillColour = 0xFF10152B;
constexpr char32_t plateMutedGlyph = 59700;
constexpr char32_t plateDeafenedGlyph = 59682;

// The card's painted face: its tint, its border, and a hook that places
// the parts whenever its size changes.
class PersonCardSurface : public QWidget {
public:
    PersonCardSurface(std::function<void(QPainter &, QRectF)> paint, std::function<void()> placed)
        : _paint(std::move(paint)),
          _placed(std::move(placed))
    {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        _paint(painter, QRectF(rect()));
    }
    // Can fire while the card is still being constructed, so the hook must cope with parts that do
    // not exist yet.
    void resizeEvent(QResizeEvent *) override { _placed(); }

private:
    std::function<void(QPainter &, QRectF)> _paint;
    std::function<void()> _placed;
};

// A white line glyph of the name plate, read by its label.
class PersonPlateMark : public QWidget {
public:
    PersonPlateMark(char32_t glyph, QString label) : _glyph(PGlyph::line(glyph))
    {
        setFixedSize(16, 16);
        setAccessibleName(label);
        plainToolTip(this, label);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintGlyph(painter, QRectF(rect()), _glyph, 16, Qt::white);
    }

private:
    PGlyph _glyph;
};

// The dark plate under the name.
class PersonNamePlate : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = QColor::fromRgba(plateFillColour);
        fill.setAlphaF(0.9);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

// Takes the release that ends a hold away from the widget that had the
// press, then goes; a new press ends it too.
class HeldReleaseSink : public QObject {
public:
    // Filters on the application run before filters on single objects, so a swallowed release
    // never reaches a PersonTapFilter either: a hold over the avatar does not also count as a tap.
    HeldReleaseSink() : QObject(qApp) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonPress)
            return false;
        // The window itself must hear the release, or it would keep the
        // press's widget as the target of the next one.
        if (!watched->isWidgetType())
            return false;
        // One press or release is enough to retire the sink. It is still running its own filter
        // here, so it leaves through deleteLater instead of being deleted on the spot.
        qApp->removeEventFilter(this);
        deleteLater();
        // Only a left release is swallowed. A new press, or the release of another button, ends
        // the sink but still reaches its widget.
        return type == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
    }
};

// Runs `action` on a press held long enough anywhere over `owner`. The hold
// is the gesture: its release is no tap of the tile around the card, which
// would take it to focus the card.
void watchLongPress(QWidget *owner, std::function<void()> action)
{
    // Without an action nothing is watched, so no release is ever swallowed for this owner.
    if (!action)
        return;
    // Shared because a std::function must be copyable: all copies of the lambda below feed the
    // same tracker and so see one continuous press.
    auto tracker = std::make_shared<LongPressTracker>([action](QPointF) {
        // Installed before the action runs, so the release is caught even if the action spins an
        // event loop of its own.
        new HeldReleaseSink;
        action();
    });
    watchPresses(owner, [tracker](const QMouseEvent &mouse) { tracker->feed(mouse); });
}

// Runs `action` on a plain click of `widget`.
class PersonTapFilter : public QObject {
public:
    // Owned by the widget it watches, so it goes when the widget is deleted.
    PersonTapFilter(QWidget *widget, std::function<void()> action) : QObject(widget), _action(std::move(action))
    {
        widget->installEventFilter(this);
        widget->setCursor(Qt::PointingHandCursor);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            auto *widget = static_cast<QWidget *>(watched);
            // Qt sends the release to the widget that took the press, even when the pointer has
            // left it. The rect test therefore drops a press that was dragged off.
            if (mouse->button() == Qt::LeftButton && widget->rect().contains(mouse->position().toPoint()) && _action)
                _action();
        }
        // The event is never consumed, so the widget and its parents still see the click.
        return false;
    }

private:
    std::function<void()> _action;
};

} // namespace

MobileCallPerson MobileCallPerson::withoutVideo() const
{
    MobileCallPerson copy = *this;
    copy.video = {};
    return copy;
}

Avatar *MobileParticipantCard::avatar() const
{
    return _avatar.data();
}

// An unknown or infinite height counts as roomy. The limit is exclusive: 149 is compact, 150 is
// not.
bool MobileParticipantCard::compactAt(std::optional<qreal> height)
{
    return height && std::isfinite(*height) && *height < 150;
}

// With a known height the avatar takes 42 % of it, held within 24 and 64: 100 gives 42, 150 gives
// 63, and 200 would give 84 but stops at 64. Only without a usable height does the screen width
// decide.
qreal MobileParticipantCard::avatarSize(std::optional<qreal> height, qreal screenWidth)
{
    if (!height || !std::isfinite(*height))
        return screenWidth >= 360 ? 64 : 48;
    return std::clamp(*height * 0.42, 24.0, 64.0);
}

MobileParticipantCard::MobileParticipantCard(PlimorContext &context, MobileCallPerson person,
                                             std::function<void()> longPress, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _person(std::move(person)),
      _onLongPress(std::move(longPress))
{
    setObjectName(u"call-person-"_s + _person.id);
    _fill = mobileProfileColor(context, _person.id, _person.accent);
    _border = _person.speaking ? speakingGreen(context) : QColor(Qt::transparent);
    auto *surface = new PersonCardSurface(
        [this](QPainter &painter, QRectF box) {
            QPainterPath clip;
            // Inset by 1 because the 2 px border is centred on this path; its outer half would
            // otherwise be cut off at the widget's edge.
            clip.addRoundedRect(box.adjusted(1, 1, -1, -1), 16, 16);
            painter.fillPath(clip, _fill);
            if (_border.alpha() > 0) {
                painter.setPen(QPen(_border, 2));
                painter.setBrush(Qt::NoBrush);
                painter.drawPath(clip);
            }
        },
        [this] { placeParts(); });
    _surface = surface;
    _aura = new CallSpeakingAura(context, _surface, speakingGreen(context));
    _aura->setSpeaking(_person.speaking, _person.level);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_aura);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    watchLongPress(this, _onLongPress);
    // Comes last, since it reads the surface and the fill colour set above.
    build();
}

void MobileParticipantCard::setVoice(bool speaking, double level)
{
    // Kept in _person as well, because a later build reads the speaking state from there.
    _person.speaking = speaking;
    _person.level = level;
    const QColor border = speaking ? speakingGreen(_context) : QColor(Qt::transparent);
    // A change of level alone does not repaint the surface from here; only starting or stopping to
    // speak changes the border.
    if (border != _border) {
        _border = border;
        _surface->update();
    }
    _aura->setSpeaking(speaking, level);
}

void MobileParticipantCard::build()
{
    // A surface without a height yet is treated as 150 high, which gives the roomy form and an
    // avatar of 63.
    const qreal height = _surface->height() > 0 ? qreal(_surface->height()) : 150;
    const bool compact = compactAt(height);
    const QScreen *screen = this->screen();
    const qreal side = avatarSize(height, screen ? screen->size().width() : 360);
    // Nothing to do while the avatar lives and both measures it was built for still hold.
    if (_avatar && qFuzzyCompare(side, _avatarSide) && compact == _compactBuilt)
        return;
    // Recorded before the parts are made, so that placeParts at the end finds them matching and
    // does not call build again.
    _avatarSide = side;
    _compactBuilt = compact;
    // Deleted later because build may be running inside the surface's resize event. The pointers
    // are cleared at once, so a placeParts call in between returns early and does not touch the
    // old parts.
    for (QWidget *old : {_pulse, _plate})
        if (old)
            old->deleteLater();
    _pulse = nullptr;
    _plate = nullptr;

    _avatar = new Avatar(_context, Avatar::Options{_person.name, _person.avatarUrl, side, std::nullopt, 0, false});
    _avatar->setObjectName(u"call-avatar-"_s + _person.id);
    if (_person.onTap)
        new PersonTapFilter(_avatar, _person.onTap);
    QColor ringColour = speakingGreen(_context);
    ringColour.setAlphaF(0.6);
    auto *ring = new SpeakingRing(_context, _avatar, compact ? 3 : 7, 3, ringColour, _person.speaking,
                                  PMotion::msOf(_context, 120));
    ring->setObjectName(u"call-avatar-ring-"_s + _person.id);
    _ring = ring;
    _pulse = new SignalPulse(_context, ring, _person.speaking, _fill);
    _pulse->setParent(_surface);

    // Made once and kept over rebuilds, unlike the other parts. The factory must return a widget,
    // as the result is used straight away.
    if (!_badge && _person.connection) {
        _badge = _person.connection();
        _badge->setParent(_surface);
    }

    auto *plate = new PersonNamePlate(_surface);
    plate->setObjectName(u"call-person-plate"_s);
    auto *row = new QHBoxLayout(plate);
    row->setContentsMargins(compact ? QMargins(6, 2, 6, 2) : QMargins(10, 6, 10, 6));
    row->setSpacing(6);
    auto *name = new ElidedLine(
        _person.name, _context.font(_context.theme().text.bodyMedium.withWeight(700).withSize(compact ? 12 : 16)),
        Qt::white);
    name->setObjectName(u"call-person-name"_s);
    plainToolTip(name, _person.name);
    if (_person.onTap)
        new PersonTapFilter(name, _person.onTap);
    // The name takes all spare width; the badge and marks beside it keep their own.
    row->addWidget(name, 1);
    // Called on every build, and the old plate is deleted with its children, so the factory must
    // hand out a new widget each time.
    if (_person.badge)
        row->addWidget(_person.badge());
    if (_person.muted)
        row->addWidget(new PersonPlateMark(plateMutedGlyph, _context.t(u"microphoneOff"_s)));
    if (_person.deafened)
        row->addWidget(new PersonPlateMark(plateDeafenedGlyph, _context.t(u"deafenedOn"_s)));
    _plate = plate;
    // Children added to a parent that is already visible stay hidden until shown.
    for (QWidget *part : {_pulse, _plate})
        part->show();
    placeParts();
}

void MobileParticipantCard::placeParts()
{
    if (!_surface || !_pulse || !_plate)
        return;
    const qreal height = qreal(_surface->height());
    if (compactAt(height) != _compactBuilt ||
        !qFuzzyCompare(avatarSize(height, screen() ? screen()->size().width() : 360), _avatarSide)) {
        // With no height, build would assume 150 and the comparison above would fail again,
        // calling build without end. So the existing parts are simply placed.
        if (height > 0) {
            build();
            return;
        }
    }
    const QRect box = _surface->rect();
    const int edge = _compactBuilt ? 4 : 12;
    const QSize plateSize = _plate->sizeHint();
    // Capped to the card less both edges, so a long name is shortened: on a roomy card 200 wide
    // the plate gets at most 176.
    const int plateWidth = std::min(plateSize.width(), box.width() - 2 * edge);
    // QRect::bottom() is the last row inside the box, hence the + 1. On a card 200 high with a
    // plate of 30, the top is 199 - 12 - 30 + 1 = 158, leaving 12 rows free below.
    _plate->setGeometry(box.center().x() - plateWidth / 2, box.bottom() - edge - plateSize.height() + 1, plateWidth,
                        plateSize.height());
    const QSize pulse = _pulse->sizeHint();
    const int raise = _compactBuilt ? 22 : 36;
    // Centred in the height left above a strip kept for the plate, and never above the card's top:
    // 200 high with a pulse of 92 gives (200 - 36 - 92) / 2 = 36.
    _pulse->setGeometry(box.center().x() - pulse.width() / 2, std::max(0, (box.height() - raise - pulse.height()) / 2),
                        pulse.width(), pulse.height());
    if (_badge) {
        _badge->adjustSize();
        _badge->move(4, 4);
        // A rebuild adds its new parts above the older badge in the stacking order, so the badge
        // is lifted again.
        _badge->raise();
    }
}

void MobileParticipantCard::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
}

void MobileParticipantCard::resizeEvent(QResizeEvent *event)
{
    // The parts are placed from the surface's own resize, whose size they are measured against.
    QWidget::resizeEvent(event);
}

PersonVolume::PersonVolume(PlimorContext &context, QString userId, double start,
                           std::function<void(const QString &, double)> onChanged, QWidget *parent)
    : QWidget(parent),
      _userId(std::move(userId)),
      _volume(std::clamp(std::isfinite(start) ? start : 1.0, 0.0, 2.0)),
      _onChanged(std::move(onChanged))
{
    setObjectName(u"volume-"_s + _userId);
    _slider = new QSlider(Qt::Horizontal);
    _slider->setRange(0, 200);
    // Whole percent on the slider: 1.25 stands at 125. Set before the signal is connected, so
    // showing the starting volume does not report a change.
    _slider->setValue(int(std::lround(_volume * 100)));
    _slider->setAccessibleName(context.t(u"volume"_s));
    _label = new QLabel(volumeText(_volume));
    _label->setTextFormat(Qt::PlainText);
    _label->setFont(context.font(context.theme().text.labelLarge));
    // Room for three digits from the start, so the slider does not change width as the text goes
    // from 5% to 200%.
    _label->setMinimumWidth(QFontMetrics(_label->font()).horizontalAdvance(u"200%"_s));
    _label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette palette = _label->palette();
    palette.setColor(QPalette::WindowText, context.colors().onSurface);
    _label->setPalette(palette);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(_slider, 1);
    row->addWidget(_label);
    connect(_slider, &QSlider::valueChanged, this, [this](int value) { set(value / 100.0); });
}

QString PersonVolume::volumeText(double volume)
{
    // Rounded, not cut: 0.29 * 100 comes out just under 29 in floating point and would otherwise
    // read 28%. A value that is not finite reads 0%.
    return QString::number(std::lround((std::isfinite(volume) ? volume : 0) * 100)) + u'%';
}

QString PersonVolume::text() const
{
    return _label->text();
}

void PersonVolume::set(double volume)
{
    // Does not clamp; the slider's range keeps its calls within 0 and 2. The label changes before
    // the callback runs, so text() is already current there.
    _volume = volume;
    _label->setText(volumeText(volume));
    if (_onChanged)
        _onChanged(_userId, volume);
}

} // namespace plimor

#include "moc_mobile_call_person.cpp"
