/*
 * Lays out the phone's call page: a column of header, audio row, stage and notices, with a
 * draggable tray of controls lying over its bottom edge. The page holds no call state of its own:
 * setConfig() replaces the whole configuration and rebuild() makes the parts anew from it, keeping
 * just the stage and the tray widgets. followVoices() is the light path for speech levels and
 * changes the existing cards without a rebuild. Taps go out through the callbacks in the
 * configuration. place() sets the geometry after each resize, on show and for each step of the
 * entry slide.
 */
#include "ui/voice/mobile_call.h"
#include "ui/media_controls/audio_controls.h"

#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/call_symbols.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/p_adaptive_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/menus/context_region.h"
#include "ui/kit/motion/clock_tween.h"
#include "ui/kit/phone/draggable_sheet.h"
#include "ui/kit/phone/mobile_controls.h"
#include "ui/kit/phone/mobile_group.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/kit/tips/plain_tool_tip.h"
#include "ui/voice/call_fullscreen.h"
#include "ui/voice/voice_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <tuple>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// ARGB, alpha first. The fill of a danger button and the icon of an alert button share this
// colour.
constexpr QRgb trayDangerColour = 0xFFB32635;
// Painted behind the page in the dark theme only; the light theme uses its own base surface.
constexpr QRgb callDarkBackground = 0xFF10152B;

namespace tray_glyphs {
// These are bare code points. Whether one is drawn as a line or a filled glyph is chosen at each
// use, through PGlyph::line or PGlyph::fill.
constexpr char32_t minimize = 59662;
constexpr char32_t chevron = 59663;
constexpr char32_t speakerOn = 59761;
constexpr char32_t speakerOff = 59762;
constexpr char32_t invite = 59733;
constexpr char32_t chat = 59698;
constexpr char32_t moderation = 59723;
constexpr char32_t addPeople = 59728;
constexpr char32_t camera = 59730;
constexpr char32_t cameraOff = 59741;
constexpr char32_t microphoneOff = 59700;
constexpr char32_t microphone = 59699;
constexpr char32_t screen = 59758;
constexpr char32_t party = 59749;
constexpr char32_t headphones = 59682;
constexpr char32_t flip = 59774;
constexpr char32_t settings = 59721;
constexpr char32_t connection = 59725;
} // namespace tray_glyphs

// A painted box: fill, corner radius and an optional border.
class TrayBox : public QWidget {
public:
    // Takes no parent: the layout it is added to adopts it.
    TrayBox(QColor fill, qreal radius, std::optional<QColor> border = {})
        : _fill(fill),
          _radius(radius),
          _border(border)
    {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(_border ? QPen(*_border, 1) : QPen(Qt::NoPen));
        painter.setBrush(_fill);
        // A pen 1 wide is centred on its path, so the half-pixel inset keeps the whole stroke
        // inside the widget. At a width of 100 the path runs from 0.5 to 99.5 and the stroke
        // covers 0 to 100.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _radius, _radius);
    }

private:
    QColor _fill;
    qreal _radius;
    std::optional<QColor> _border;
};

// A card that runs an action when clicked and reads as one button.
class TrayTapCard : public PControl {
public:
    // The card itself is the control, so whatever is laid on it must let the mouse through, as
    // TrayGlyph and trayPassLabel() do.
    TrayTapCard(PlimorContext &context, QColor fill, qreal radius, QString label, Action onTap)
        : PControl(context, std::move(onTap), nullptr),
          _fill(fill),
          _radius(radius)
    {
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_fill);
        painter.drawRoundedRect(QRectF(rect()), _radius, _radius);
    }

private:
    QColor _fill;
    qreal _radius;
};

// A glyph of a fixed size, a call control's painted as the call glyph.
class TrayGlyph : public QWidget {
public:
    TrayGlyph(PlimorContext &context, PGlyph glyph, qreal size, QColor colour)
        : _context(context),
          _glyph(glyph),
          _size(size),
          _colour(colour)
    {
        // Rounded up so that a fractional size is not cut off: 14.5 gives a widget of 15 by 15.
        setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        PAdaptiveIcon::paint(painter, QRectF(rect()), _glyph, _size, _colour, _context, this);
    }

private:
    PlimorContext &_context;
    PGlyph _glyph;
    qreal _size;
    QColor _colour;
};

// Hands back the label it was given, so the call can wrap a label right where it is added to a
// layout.
QLabel *trayPassLabel(QLabel *label)
{
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

// ---- HeaderTile -------------------------------------------------------------

HeaderTile::HeaderTile(PlimorContext &context, bool active, PGlyph icon, QString tooltip, Action onTap,
                       std::optional<QColor> iconColour, QWidget *parent)
    : PControl(context, std::move(onTap), parent),
      _active(active),
      _icon(icon),
      _iconColour(iconColour)
{
    // The tile shows a glyph and no text, so the same words serve as its accessible name and its
    // tip.
    setAccessibleName(tooltip);
    plainToolTip(this, tooltip);
    // `active` is only a matter of colour here. A click runs the action and leaves the tile's look
    // to the next rebuild.
    setCheckable(false);
    setFixedSize(48, 48);
    setCursor(Qt::PointingHandCursor);
}

QColor HeaderTile::tileColour() const
{
    return _active ? context().colors().primary : context().surfaces().card;
}

// A colour given by the caller wins in both states. The speaker tile relies on this to be black on
// the primary fill, where the default would be onPrimary.
QColor HeaderTile::iconColour() const
{
    if (_iconColour)
        return *_iconColour;
    return _active ? context().colors().onPrimary : context().colors().onSurface;
}

void HeaderTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tileColour());
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
    PAdaptiveIcon::paint(painter, QRectF(rect()), _icon, 22, iconColour(), context(), this);
}

// ---- CallButton -------------------------------------------------------------

CallButton::CallButton(PlimorContext &context, Options options, QWidget *parent)
    : PControl(context, options.onTap, parent),
      _options(std::move(options))
{
    // The base class copied onTap before the options were moved into the member, so from here on
    // only `_options` may be read, not the parameter.
    const QString label = context.t(_options.labelKey);
    setAccessibleName(label);
    if (!_options.valueKey.isEmpty())
        setAccessibleDescription(context.t(_options.valueKey));
    plainToolTip(this, label);
    // Only the toggled look makes a checkable button. A danger or alert button is not checkable
    // even with `toggled` set, because look() ranks those two first, and setChecked() then does
    // nothing.
    setCheckable(look() == Look::toggled);
    setChecked(_options.toggled);
    // The width depends on `danger`, so the options must be in place before the size is fixed.
    setFixedSize(sizeHint());
    if (_options.danger) {
        // The hang-up sign is a child widget, not a painted glyph, and paintEvent() skips the
        // glyph for it. In the 64 by 56 button it sits at (18, 14), and it passes presses on to
        // the button.
        auto *hangUp = new CallHangUp(28, Qt::white, this);
        hangUp->setAttribute(Qt::WA_TransparentForMouseEvents);
        hangUp->setGeometry((width() - 28) / 2, (height() - 28) / 2, 28, 28);
    }
    if (_options.onLongPress) {
        // The hold is the gesture: the button lets go of its press, so that
        // the release that ends it clicks nothing.
        auto tracker = std::make_shared<LongPressTracker>([this](QPointF) {
            setDown(false);
            _options.onLongPress();
        });
        // The watcher's copy of the shared pointer keeps the tracker alive after the constructor
        // returns.
        watchPresses(this, [tracker](const QMouseEvent &mouse) { tracker->feed(mouse); });
    }
    // A checkable control would flip itself on a click: the page decides.
    connect(this, &QAbstractButton::toggled, this, [this] {
        // setChecked() emits toggled again, and this test ends the loop. With `toggled` true, a
        // click unchecks the button, the handler checks it again, and the second signal finds both
        // equal and stops.
        if (isChecked() != _options.toggled)
            setChecked(_options.toggled);
    });
}

// The first match wins: danger, then alert, then toggled. Fill, icon colour and checkability all
// follow from this one answer, so a new look has to be ranked here.
CallButton::Look CallButton::look() const
{
    if (_options.danger)
        return Look::danger;
    if (_options.alert)
        return Look::alert;
    if (_options.toggled)
        return Look::toggled;
    return Look::plain;
}

QSize CallButton::sizeHint() const
{
    // The width is the only difference: a danger button is 16 wider than the rest.
    return {_options.danger ? 64 : 48, 56};
}

QColor CallButton::fillColour() const
{
    switch (look()) {
    case Look::danger:
        return QColor::fromRgba(trayDangerColour);
    case Look::alert:
        // look() hides `toggled` behind `alert`, so the flag is read again here: an alert button
        // that is also toggled keeps the white fill under its danger-coloured icon.
        return _options.toggled ? QColor(Qt::white) : QColor(Qt::transparent);
    case Look::toggled:
        return Qt::white;
    case Look::plain:
        break;
    }
    return Qt::transparent;
}

QColor CallButton::iconColour() const
{
    switch (look()) {
    case Look::danger:
        return Qt::white;
    case Look::alert:
        return QColor::fromRgba(trayDangerColour);
    case Look::toggled:
        return Qt::black;
    case Look::plain:
        break;
    }
    return context().colors().onSurface;
}

void CallButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fillColour());
    QColor icon = iconColour();
    // Fades the glyph only; the fill keeps its full colour when the button is disabled.
    if (!isEnabled())
        icon.setAlphaF(0.38);
    // Shrinks around the centre: moving the origin there, scaling and moving back leaves the
    // centre where it was. Without motion the button does not shrink at all. The transform belongs
    // to this painter, so the hang-up child keeps its size.
    if (isDown() && PMotion::msOf(context()) > 0) {
        const QPointF centre = QRectF(rect()).center();
        painter.translate(centre);
        painter.scale(MobilePressable::pressedScale, MobilePressable::pressedScale);
        painter.translate(-centre);
    }
    painter.drawRoundedRect(QRectF(rect()), 16, 16);
    if (!_options.danger)
        PAdaptiveIcon::paint(painter, QRectF(rect()), _options.icon, 28, icon, context(), this);
}

// ---- MobileCall -------------------------------------------------------------

MobileCall::MobileCall(PlimorContext &context, Config config, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _config(std::move(config))
{
    setObjectName(u"mobile-call"_s);
    // One container for assistive technology, named for the connection.
    setAccessibleName(context.t(u"voiceConnected"_s));
    setAttribute(Qt::WA_StyledBackground, false);
    // The body starts 12 pixels low when motion is on, and showEvent() slides it up. Without
    // motion it starts in place.
    _entryOffset = PMotion::msOf(context, 120) > 0 ? 12 : 0;
    _body = new QWidget(this);
    _body->setObjectName(u"mobile-call-body"_s);
    _column = new QVBoxLayout(_body);
    // The bottom margin is as high as the collapsed tray, so the tray's strip covers no part of
    // the column.
    _column->setContentsMargins(12, 12, 12, trayStrip);
    _column->setSpacing(8);
    auto *content = new QWidget;
    // The page has no height yet, so 600 only gives the sheet valid sizes to start with. place()
    // replaces them once the real height is known.
    _tray = new DraggableSheet(context, content,
                               DraggableSheet::Sizes{collapsedSize(600), collapsedSize(600), trayMaximum, {}}, this);
    _tray->setObjectName(u"mobile-call-controls"_s);
    // rebuild() takes items out of this layout, so it has to exist before the call below.
    auto *holder = new QVBoxLayout(content);
    holder->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

MobileCall::~MobileCall() = default;

// Turns the fixed height of the strip into the fraction of the page that the sheet works with. If
// the strip were 100, a page of 800 would give 0.125. The result is held between 0.01 and
// trayMaximum.
qreal MobileCall::collapsedSize(qreal height)
{
    // Written as a negation so that NaN is caught too, besides zero and negative heights. Infinity
    // needs its own test, as it would pass the first one.
    if (!(height > 0) || !std::isfinite(height))
        return trayMaximum;
    return std::clamp(trayStrip / height, 0.01, trayMaximum);
}

// Leaves out the user's own camera only. Their shared screen stays, as do the cameras and screens
// of others.
QList<StreamItem> MobileCall::visibleStreams(const QList<StreamItem> &streams, bool showSelfCamera)
{
    if (showSelfCamera)
        return streams;
    QList<StreamItem> visible;
    for (const StreamItem &item : streams)
        if (!(item.own && !item.screen))
            visible << item;
    return visible;
}

bool MobileCall::peopleOnStage(bool videoOnly, const QList<StreamItem> &visible)
{
    // With video only and no stream to show, the people come back, so the stage is not left empty.
    return !videoOnly || visible.isEmpty();
}

bool MobileCall::videoOnly() const
{
    // The setting does not count in a private call, and trayList() leaves its switch out there.
    if (_config.privateCall)
        return false;
    PlimorState *state = _context.app();
    return state && state->settings().settings()[u"call_video_only"].toBool(false);
}

bool MobileCall::showSelfCamera() const
{
    PlimorState *state = _context.app();
    // Shown by default, both without an application state and when the setting is absent. This is
    // the opposite of videoOnly(), which falls back to false.
    return !state || state->settings().settings()[u"call_show_self_camera"].toBool(true);
}

void MobileCall::setConfig(Config config)
{
    _config = std::move(config);
    rebuild();
}

// Meant to be cheap: it writes the new values into the configuration, so that a later rebuild
// starts from them, and then changes the cards in place. Nothing is created or laid out.
void MobileCall::followVoices(const QHash<QString, std::pair<bool, double>> &voices)
{
    QHash<QString, bool> speaking;
    for (MobileCallPerson &person : _config.people) {
        const auto found = voices.constFind(person.id);
        // Someone missing from `voices` keeps their last state and is left out of the map given to
        // the stage.
        if (found == voices.constEnd())
            continue;
        std::tie(person.speaking, person.level) = *found;
        speaking.insert(person.id, person.speaking);
    }
    if (!_stage)
        return;
    _stage->setSpeaking(speaking);
    // The gallery makes the cards through the builders from updateStage(), so the page keeps no
    // list of them and looks them up by type each time.
    for (MobileParticipantCard *card : _stage->findChildren<MobileParticipantCard *>()) {
        const auto found = voices.constFind(card->person().id);
        if (found != voices.constEnd())
            card->setVoice(found->first, found->second);
    }
}

void MobileCall::rebuild()
{
    // Deleted later, not at once: a tap on one of these widgets may be what led to this rebuild,
    // and its event handler must be able to return first.
    for (QWidget *old : _above + _below)
        old->deleteLater();
    _above.clear();
    _below.clear();
    // Deletes the layout items, not the widgets in them. That is what lets the stage outlive the
    // rebuild and go back into the column below.
    while (_column->count() > 0)
        delete _column->takeAt(0);

    _above << header() << audioRow();
    if (_config.auditNotice)
        _above << moderationChip();
    for (QWidget *part : _above)
        _column->addWidget(part);
    // Creates the stage the first time, so it has to run before the stage is added to the column.
    updateStage();
    // The stage is the only part with a stretch, so it takes the height the others leave.
    _column->addWidget(_stage, 1);
    // Exactly one person, usually someone waiting alone. An empty list gets no card either.
    if (_config.people.size() == 1)
        _below << addPeopleCard();
    if (_config.errorKey) {
        QLabel *error = plainLabel(_context, _context.t(*_config.errorKey), _context.theme().text.bodyMedium,
                                   _context.colors().error);
        error->setObjectName(u"mobile-call-error"_s);
        error->setWordWrap(true);
        error->setContentsMargins(8, 8, 8, 8);
        _below << error;
    }
    for (QWidget *part : _below)
        _column->addWidget(part);

    // The tray's list anew, at the scroll position it had.
    const int scrolled = _trayScroll ? _trayScroll->verticalScrollBar()->value() : 0;
    QWidget *content = _tray->content();
    // Unlike the column above, nothing is kept here: both the layout item and its widget go.
    while (QLayoutItem *item = content->layout()->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    // trayContent() points `_trayScroll` at the new scroll area, which is why the old position had
    // to be read before this line.
    content->layout()->addWidget(trayContent());
    if (_trayScroll)
        _trayScroll->verticalScrollBar()->setValue(scrolled);
    // On a visible page the new parts are shown at once. Before the first show this is not needed,
    // as they appear together with the page.
    if (isVisible())
        for (QWidget *part : _above + _below)
            part->show();
}

QWidget *MobileCall::header()
{
    auto *row = new QWidget;
    row->setObjectName(u"mobile-call-header"_s);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new HeaderTile(_context, false, PGlyph::line(tray_glyphs::minimize),
                                     _context.t(u"minimizeCall"_s), _config.onMinimize));

    auto *title = new TrayTapCard(_context, _context.surfaces().card, 12, _context.t(u"headerChannelInfo"_s),
                                  _config.onHeaderTap);
    title->setObjectName(u"mobile-call-title"_s);
    title->setFixedHeight(48);
    auto *titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(14, 0, 12, 0);
    titleRow->setSpacing(4);
    auto *name =
        new ElidedLine(_config.title, _context.font(_context.theme().text.bodyLarge.withSize(18).withWeight(700)),
                       _context.colors().onSurface);
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The name may be cut short in the narrow header; the tip holds it in full.
    plainToolTip(title, _config.title);
    titleRow->addWidget(name, 0);
    titleRow->addWidget(new TrayGlyph(_context, PGlyph::line(tray_glyphs::chevron), 14, _context.colors().onSurface));
    // The empty space goes behind the chevron, so the chevron stays next to the name and is not
    // pushed to the card's far edge.
    titleRow->addStretch(1);
    layout->addWidget(title, 1);

    // Without a speaker to switch there is no tile, and the title card takes the freed width.
    if (_config.speakerAvailable) {
        auto *speaker = new HeaderTile(
            _context, _config.speakerOn,
            PGlyph::fill(_config.speakerOn ? tray_glyphs::speakerOn : tray_glyphs::speakerOff),
            _context.t(u"callSpeaker"_s), _config.onSpeaker,
            _config.speakerOn ? std::optional<QColor>(Qt::black) : std::optional<QColor>(_context.colors().onSurface));
        speaker->setObjectName(u"mobile-call-speaker"_s);
        layout->addWidget(speaker);
    }
    auto *invite =
        new HeaderTile(_context, false, PGlyph::line(tray_glyphs::invite), _context.t(u"invite"_s), _config.onInvite);
    invite->setObjectName(u"mobile-call-invite"_s);
    layout->addWidget(invite);
    auto *message =
        new HeaderTile(_context, false, PGlyph::line(tray_glyphs::chat), _context.t(u"message"_s), _config.onMessage);
    message->setObjectName(u"mobile-call-message"_s);
    layout->addWidget(message);
    return row;
}

QWidget *MobileCall::audioRow()
{
    auto *row = new QWidget;
    row->setObjectName(u"mobile-call-audio"_s);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 0, 0, 0);
    layout->addWidget(plainLabel(_context, _context.t(u"callAudioOptions"_s), _context.theme().text.labelSmall,
                                 _context.colors().onSurfaceVariant),
                      1);
    layout->addWidget(new CallAudioOptionsButton(_context));
    return row;
}

// Reads `auditNotice` without a check, so it may be called only when the notice is set, as
// rebuild() does.
QWidget *MobileCall::moderationChip()
{
    auto *chip = new TrayBox(_context.surfaces().card, 8);
    chip->setObjectName(u"mobile-call-moderation"_s);
    auto *layout = new QHBoxLayout(chip);
    layout->setContentsMargins(8, 4, 10, 4);
    layout->setSpacing(6);
    layout->addWidget(new TrayGlyph(_context, PGlyph::line(tray_glyphs::moderation), 14, _context.colors().onSurface));
    layout->addWidget(plainLabel(_context, _context.t(u"callModeration"_s), _context.theme().text.labelSmall,
                                 _context.colors().onSurface));
    chip->setAccessibleName(*_config.auditNotice);
    plainToolTip(chip, *_config.auditNotice);
    // The chip is returned inside a full-width line with a stretch behind it. Added to the column
    // directly, it would be drawn across the whole page.
    auto *line = new QWidget;
    auto *hold = new QHBoxLayout(line);
    hold->setContentsMargins(0, 0, 0, 0);
    hold->addWidget(chip);
    hold->addStretch(1);
    return line;
}

void MobileCall::updateStage()
{
    const QList<StreamItem> visible = visibleStreams(_config.streams, showSelfCamera());
    QSet<QString> speaking;
    QList<GalleryPerson> people;
    const bool withPeople = peopleOnStage(videoOnly(), visible);
    QPointer<MobileCall> self(this);
    for (const MobileCallPerson &one : std::as_const(_config.people)) {
        // Gathered before the people are skipped, so the stage knows who is speaking even when
        // only streams are on it.
        if (one.speaking)
            speaking << one.id;
        if (!withPeople)
            continue;
        GalleryPerson entry;
        entry.id = one.id;
        entry.name = one.name;
        entry.speaking = one.speaking;
        // A text that changes when the name, mute, deafen, speaking state or picture does. For
        // someone named A who is muted, not deafened and speaking, it is A, a separator, 101, a
        // separator and the picture's URL. The level is not part of it, so loudness alone leaves
        // the key as it was.
        entry.contentKey = one.name + u'\x1f' + QString::number(one.muted) + QString::number(one.deafened) +
                           QString::number(one.speaking) + u'\x1f' + one.avatarUrl;
        // Holds its own copy of the person, since the list may have been replaced by the time the
        // gallery calls it. If the page is gone it still returns a widget, an empty one, and not
        // null.
        entry.builder = [self, one](MosaicSlot) -> QWidget * { return self ? self->person(one) : new QWidget; };
        people << entry;
    }
    StreamGallery::Config config;
    config.items = visible;
    config.people = people;
    config.speaking = speaking;
    config.onWatch = _config.onWatchStream;
    config.volumeOf = _config.streamVolumeOf;
    config.onVolume = _config.onStreamVolume;
    config.onStop = _config.onStopScreen;
    config.onSwitchCamera = _config.onSwitchCamera;
    config.onFullscreen = [](bool on) { return callSystemFullscreen(on, QVariant()); };
    // An existing gallery gets the new configuration instead of being replaced, so the widget and
    // whatever state it keeps last through every rebuild.
    if (_stage)
        _stage->setConfig(std::move(config));
    else {
        _stage = new StreamGallery(_context, std::move(config));
        _stage->setObjectName(u"mobile-call-stage"_s);
    }
}

// The card and the volume sheet it opens both work from the same copy, taken without video.
QWidget *MobileCall::person(const MobileCallPerson &one)
{
    QPointer<MobileCall> self(this);
    const MobileCallPerson shown = one.withoutVideo();
    return new MobileParticipantCard(_context, shown, [self, shown] {
        if (self)
            self->openVolume(shown);
    });
}

// Runs the same action as the invite tile in the header.
QWidget *MobileCall::addPeopleCard()
{
    auto *card =
        new TrayTapCard(_context, _context.surfaces().card, 16, _context.t(u"callAddPeople"_s), _config.onInvite);
    card->setObjectName(u"call-add-people"_s);
    card->setFixedHeight(72);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(12);
    auto *glyph = new TrayGlyph(_context, PGlyph::fill(tray_glyphs::addPeople), 28, _context.colors().onSurface);
    glyph->setObjectName(u"call-add-people-glyph"_s);
    row->addWidget(glyph);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(
        trayPassLabel(plainLabel(_context, _context.t(u"callAddPeople"_s),
                                 _context.theme().text.bodyLarge.withWeight(700), _context.colors().onSurface)));
    lines->addWidget(trayPassLabel(plainLabel(_context, _context.t(u"callRally"_s), _context.theme().text.bodySmall,
                                              _context.colors().onSurfaceVariant)));
    row->addLayout(lines, 1);
    row->addWidget(new TrayGlyph(_context, PGlyph::line(tray_glyphs::chevron), 16, _context.colors().onSurfaceVariant));
    return card;
}

// Lets the owner of the page put its own widget around the button. The object name stays on the
// inner button, and the row holds whatever comes back.
QWidget *MobileCall::microphone(QWidget *button)
{
    return _config.wrapMicrophone ? _config.wrapMicrophone(button) : button;
}

QWidget *MobileCall::trayContent()
{
    auto *card = new TrayBox(_context.surfaces().card, 24, _context.surfaces().outlineVariant);
    card->setObjectName(u"mobile-call-tray-card"_s);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    // Also a side effect that rebuild() depends on: from here on the member means the new area.
    _trayScroll = new QScrollArea;
    _trayScroll->setFrameShape(QFrame::NoFrame);
    _trayScroll->setWidgetResizable(true);
    _trayScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The tray scrolls by touch and wheel; a bar would cut its rounded edge.
    _trayScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With the viewport and the list unfilled, the card's own fill and rounded corners show
    // through.
    _trayScroll->viewport()->setAutoFillBackground(false);
    _trayScroll->setStyleSheet(QString());
    _trayScroll->setWidget(trayList(_trayScroll));
    // Has to come after setWidget(), which turns the widget's background filling on.
    _trayScroll->widget()->setAutoFillBackground(false);
    layout->addWidget(_trayScroll);
    return card;
}

QWidget *MobileCall::trayList(QScrollArea *)
{
    auto *list = new QWidget;
    list->setObjectName(u"mobile-call-tray-list"_s);
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(16, 0, 16, 16);
    column->setSpacing(4);
    QPointer<MobileCall> self(this);

    // A drag on the handle moves the tray; only a press that stayed put
    // is a tap.
    auto dragged = std::make_shared<bool>(false);
    // `dragged` is cleared on the next press and not on release, so the click that follows a
    // finished drag still finds it set and does not toggle the tray.
    auto *handle = new MobileSheetHandle(_context, [self, dragged] {
        if (self && !*dragged)
            self->toggleTray();
    });
    QPointer<DraggableSheet> tray(_tray);
    watchPresses(handle, [tray, dragged, start = std::make_shared<qreal>(0)](const QMouseEvent &mouse) {
        if (!tray || !tray->parentWidget())
            return;
        // Measured in the tray's parent, which stays still. The handle moves along with the tray,
        // so positions relative to it would shift during the drag.
        const qreal y = tray->parentWidget()->mapFromGlobal(mouse.globalPosition()).y();
        switch (mouse.type()) {
        case QEvent::MouseButtonPress:
            *dragged = false;
            *start = y;
            break;
        case QEvent::MouseMove:
            // Moves without the left button are hovering, not dragging.
            if (!(mouse.buttons() & Qt::LeftButton))
                break;
            // Up to 6 pixels still count as a tap. After a press at 500, a move to 506 does
            // nothing and one to 507 begins the drag.
            if (!*dragged && std::abs(y - *start) > 6) {
                *dragged = true;
                // Starts from the point of the press, not from the current one, so the distance
                // used up by the threshold is part of the first move.
                tray->dragStart(*start);
            }
            if (*dragged)
                tray->dragMove(y);
            break;
        case QEvent::MouseButtonRelease:
            if (*dragged)
                tray->dragEnd();
            break;
        default:
            break;
        }
    });
    handle->setObjectName(u"mobile-call-handle"_s);
    handle->setAccessibleName(_context.t(u"callMoreControls"_s));
    handle->setFixedHeight(32);
    column->addWidget(handle);

    auto *buttons = new QWidget;
    buttons->setObjectName(u"mobile-call-buttons"_s);
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    // One stretch goes before each button and one more after the last, so the five buttons have
    // six equal shares of the free width around them.
    const auto add = [&](QWidget *button) {
        row->addStretch(1);
        row->addWidget(button);
    };
    // The glyph, the spoken value and the toggled look all follow `cameraOn`. This is the only
    // button here with an action for a long press.
    auto *camera =
        new CallButton(_context, {PGlyph::fill(_config.cameraOn ? tray_glyphs::camera : tray_glyphs::cameraOff),
                                  u"camera"_s, _config.cameraOn ? u"cameraOn"_s : u"cameraOff"_s, _config.onCamera,
                                  _config.onCameraLongPress, _config.cameraOn, false, false});
    camera->setObjectName(u"mobile-call-camera"_s);
    add(camera);
    auto *mic =
        new CallButton(_context, {PGlyph::line(_config.muted ? tray_glyphs::microphoneOff : tray_glyphs::microphone),
                                  u"mute"_s,
                                  _config.muted ? u"microphoneOff"_s : u"microphoneOn"_s,
                                  _config.onMute,
                                  {},
                                  false,
                                  _config.muted,
                                  false});
    mic->setObjectName(u"mobile-call-microphone"_s);
    // The wrapper, if there is one, takes the button's place in the row.
    add(microphone(mic));
    auto *share = new CallButton(_context, {PGlyph::fill(tray_glyphs::screen),
                                            u"shareScreen"_s,
                                            {},
                                            _config.onShareScreen,
                                            {},
                                            _config.sharing,
                                            false,
                                            false});
    share->setObjectName(u"mobile-call-share"_s);
    add(share);
    auto *sounds = new CallButton(
        _context,
        {PGlyph::fill(tray_glyphs::party), u"soundboard"_s, {}, _config.onSoundboard, {}, false, false, false});
    sounds->setObjectName(u"mobile-call-soundboard"_s);
    add(sounds);
    // Glyph 0 is never drawn: a danger button shows the hang-up sign instead.
    auto *leave =
        new CallButton(_context, {PGlyph::line(0), u"leaveCall"_s, {}, _config.onLeave, {}, false, false, true});
    leave->setObjectName(u"mobile-call-leave"_s);
    add(leave);
    row->addStretch(1);
    column->addWidget(buttons);
    column->addSpacing(40);
    column->addSpacing(24);

    // An empty action means that this page cannot share the screen. The button stays in the row,
    // and this line explains it.
    if (!_config.onShareScreen) {
        QLabel *hint = plainLabel(_context, _context.t(u"mobileScreenHint"_s), _context.theme().text.bodySmall,
                                  _context.colors().onSurfaceVariant);
        hint->setObjectName(u"mobile-call-screen-hint"_s);
        hint->setWordWrap(true);
        column->addWidget(hint);
    }
    const auto line = [&](const QString &key, PGlyph icon, Action action, const QString &name) {
        MobileGroupRow::Options options;
        options.icon = icon;
        options.onTap = std::move(action);
        auto *rowView = new MobileGroupRow(_context, _context.t(key), options);
        rowView->setObjectName(name);
        column->addWidget(rowView);
    };
    line(_config.muted ? u"unmute"_s : u"mute"_s,
         PGlyph::line(_config.muted ? tray_glyphs::microphoneOff : tray_glyphs::microphone), _config.onMute,
         u"mobile-call-mute-row"_s);
    line(_config.deafened ? u"undeafen"_s : u"deafen"_s, PGlyph::line(tray_glyphs::headphones), _config.onDeafen,
         u"mobile-call-deafen-row"_s);
    // Needs both a running camera and a way to switch it; otherwise the row is left out.
    if (_config.cameraOn && _config.onSwitchCamera)
        line(u"switchCamera"_s, PGlyph::fill(tray_glyphs::flip), _config.onSwitchCamera,
             u"mobile-call-switch-camera"_s);
    if (!_config.privateCall) {
        // The update can outlast the page, so it works with the context and not with `this`. The
        // page is checked once, before the update starts.
        PlimorContext *plimor = &_context;
        auto *videoOnlySwitch = new ToggleRow(_context, u"callVideoOnly"_s, videoOnly(), true, [self, plimor](bool on) {
            if (!self)
                return;
            runInBackground(perform(self.data(), plimor,
                                    [plimor, on]() -> QCoro::Task<> {
                                        JsonMap patch;
                                        patch.insert(u"call_video_only"_s, on);
                                        // Asked for when the update runs, since there may be no
                                        // state then; in that case nothing is stored. The stage
                                        // reads the setting in updateStage(), so the change shows
                                        // with the next rebuild.
                                        if (PlimorState *state = plimor->app())
                                            co_await state->settings().updateSettings(std::move(patch));
                                    }),
                            u"video only"_s);
        });
        videoOnlySwitch->setObjectName(u"call-in-call-video-only"_s);
        column->addWidget(videoOnlySwitch);
    }
    line(u"voiceSettings"_s, PGlyph::line(tray_glyphs::settings), _config.onVoiceSettings,
         u"mobile-call-voice-settings"_s);
    line(u"yourConnection"_s, PGlyph::line(tray_glyphs::connection), _config.onConnection, u"mobile-call-connection"_s);
    for (const MobileCallPerson &one : std::as_const(_config.people)) {
        column->addWidget(plainLabel(_context, _context.t(u"volume"_s) + u" · "_s + one.name,
                                     _context.theme().text.labelLarge, _context.colors().onSurface));
        // Without a volume reader the slider starts at 1.0.
        column->addWidget(
            new PersonVolume(_context, one.id, _config.volumeOf ? _config.volumeOf(one.id) : 1.0, _config.onVolume));
    }
    column->addStretch(1);
    return list;
}

void MobileCall::toggleTray()
{
    const qreal collapsed = collapsedSize(height());
    // From half open upwards a tap closes the tray, below that it opens it fully: 0.5 closes, 0.49
    // opens. The collapsed size is worked out from the present height.
    _tray->animateTo(_tray->size() >= 0.5 ? collapsed : trayMaximum);
}

CallSheet MobileCall::volumeSheet(const MobileCallPerson &one) const
{
    CallSheet sheet;
    sheet.title = _context.t(u"volume"_s) + u" · "_s + one.name;
    sheet.closeControl = true;
    // Someone who is sharing gets a second slider for the sound of their screen, hence the taller
    // sheet.
    const bool sharing = _config.sharingIds.contains(one.id);
    sheet.heightFactor = sharing ? 0.5 : 0.4;
    // The body is built later, when the page may have a new configuration or be gone, so it
    // captures copies and never `this`. The callbacks are those from the moment the sheet was
    // made.
    const Config config = _config;
    const QString id = one.id;
    sheet.body = [config, id, sharing](PlimorContext &context, QScrollArea *) -> QWidget * {
        auto *body = new QWidget;
        body->setObjectName(u"person-volume-sheet"_s);
        // One or two sliders and a row: no taller than they are.
        fitSheetToContent(body);
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(16, 8, 16, 16);
        column->setSpacing(8);
        // Read when the body is built; the label of the mute row below depends on the same value.
        const double volume = config.volumeOf ? config.volumeOf(id) : 1.0;
        column->addWidget(new PersonVolume(context, id, volume, config.onVolume));
        MobileGroupRow::Options options;
        // The mute callback may bring the sheet down by itself, so the body is checked again
        // before it is asked to close.
        QPointer<QWidget> holder(body);
        options.onTap = [config, id, holder] {
            if (config.onToggleUserMute)
                config.onToggleUserMute(id);
            if (holder)
                closeCallPresentation(holder);
        };
        // Volume 0 counts as muted and offers to unmute; any other value offers to mute.
        auto *mute = new MobileGroupRow(context, context.t(volume != 0 ? u"muteUser"_s : u"unmuteUser"_s), options);
        mute->setObjectName(u"person-volume-mute"_s);
        column->addWidget(mute);
        if (sharing) {
            column->addWidget(plainLabel(context, context.t(u"streamVolume"_s), context.theme().text.labelLarge,
                                         context.colors().onSurface));
            auto *screen = new PersonVolume(context, id, config.screenVolumeOf ? config.screenVolumeOf(id) : 1.0,
                                            config.onScreenVolume);
            screen->setObjectName(u"screen-volume-"_s + id);
            column->addWidget(screen);
        }
        column->addStretch(1);
        return body;
    };
    return sheet;
}

void MobileCall::openVolume(const MobileCallPerson &one)
{
    // The coroutine lambda captures nothing and gets all it needs as parameters. Those are copied
    // into the coroutine, whereas captures would die with the temporary lambda at the first
    // suspension.
    runInBackground(
        [](QPointer<QWidget> context, PlimorContext *plimor, CallSheet sheet) -> QCoro::Task<> {
            co_await showCallSheet(context, plimor, std::move(sheet));
        }(this, &_context, volumeSheet(one)),
        u"person volume"_s);
}

void MobileCall::place()
{
    // The body keeps the full height and is only moved down during the entry, so its layout does
    // not change from step to step.
    _body->setGeometry(0, int(std::round(_entryOffset)), width(), height());
    _tray->raise();
    // A change of width or a step of the entry slide ends here; the tray's sizes depend on the
    // height alone.
    if (height() == _trayHeight)
        return;
    // The collapsed size follows the height; a collapsed tray stays so.
    _trayHeight = height();
    const qreal collapsed = collapsedSize(height());
    // Compared with the old minimum, so it must be read before setSizes() replaces it. With a
    // strip of 100, growing from 800 to 1000 takes the collapsed size from 0.125 to 0.1: a tray
    // resting at 0.125 goes along, one at 0.5 is not moved.
    const bool atCollapsed = std::abs(_tray->size() - _tray->sizes().minimum) < 1e-9;
    _tray->setSizes(DraggableSheet::Sizes{collapsed, collapsed, trayMaximum, {collapsed, 0.5, trayMaximum}});
    // A tray that is being moved is left alone, so the jump does not cut into that movement.
    if (atCollapsed && !_tray->moving())
        _tray->jumpTo(collapsed);
}

void MobileCall::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void MobileCall::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    place();
    // The slide plays once in the life of the page; showing it again later only places it.
    if (_entered)
        return;
    _entered = true;
    const auto duration = PMotion::of(_context, std::chrono::milliseconds(120));
    // Motion may have been turned off since the constructor chose the offset, so the offset is
    // cleared here and the body placed again.
    if (duration.count() <= 0) {
        _entryOffset = 0;
        place();
        return;
    }
    QPointer<MobileCall> self(this);
    _entry = new ClockTween(
        duration, QEasingCurve::OutCubic,
        [self](qreal t) {
            if (!self)
                return;
            // Runs from 12 down to 0: t = 0.5 gives 6. At t = 1 the body rests in its final place.
            self->_entryOffset = 12 * (1 - t);
            self->place();
        },
        {}, this);
    _entry->followTickers(_context);
    _entry->start();
}

void MobileCall::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The page fills its whole area itself, including the strip above the body that is bare during
    // the entry slide.
    painter.fillRect(rect(),
                     _context.theme().isDark() ? QColor::fromRgba(callDarkBackground) : _context.surfaces().base);
}

} // namespace plimor

#include "moc_mobile_call.cpp"
