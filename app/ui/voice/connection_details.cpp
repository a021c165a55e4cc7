/*
 * Measures the user's connection in a call or voice channel and shows it, as a live panel of
 * figures, as small signal bars and as a quality indicator that unfolds. A reader made for the
 * present user, call and channel asks the engine in use for statistics. The panel runs that reader
 * again and again while it is visible and the app is active, and turns each answer into a
 * snapshot, then into rows of text. The badge joins the bars to the panel: resting on them or
 * holding them opens it as a tip, a tap opens it as a popover or a sheet. The unfolding indicator
 * stands apart: it makes no readings and shows the quality and path words it was given.
 */
#include "ui/voice/connection_details.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "services/adaptive_voice.h"
#include "services/p2p_call.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/voice/calls_state.h"
#include "state/voice/media_sessions.h"
#include "state/voice/voice_room.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/motion/app_lifecycle.h"
#include "ui/kit/motion/ticker_watch.h"
#include "ui/kit/phone/call_sheet.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/kit/tips/p_tip.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace plimor {

namespace {

// Stands in for a figure that is missing; a measured zero is still written as a number.
const QString dash = u"\u2014"_s;

// What a reader was made for; it reads only while all four still hold.
struct ConnectionScope {
    // Each field is empty when it does not apply, for instance `callId` outside a call. Leaving a
    // call therefore changes the scope just as joining another one does.
    QString userId;
    QString callId;
    QString voiceChannelId;
    QString mediaOwner;
    friend bool operator==(const ConnectionScope &, const ConnectionScope &) = default;
};

// Takes the scope as the state has it now. It runs when a reader is made and again around each
// reading, so a new field here also becomes a new reason for old readers to stop.
ConnectionScope scopeOf(PlimorState &state)
{
    ConnectionScope scope;
    if (const std::optional<User> &user = state.session().user())
        scope.userId = user->id();
    if (const std::optional<JsonMap> &call = state.calls().activeCall())
        scope.callId = string((*call)[u"id"]);
    if (const std::optional<Channel> &channel = state.voice().voiceChannel())
        scope.voiceChannelId = channel->id();
    scope.mediaOwner = state.media().mediaOwnershipId().value_or(QString());
    return scope;
}

// Gives nothing when the scope has changed, when there is neither call nor channel, or when the
// engine is gone. The parameters are taken by value because the coroutine outlives the call that
// started it.
QCoro::Task<std::optional<ConnectionReading>> readConnection(QPointer<PlimorState> state, ConnectionScope made,
                                                             QString participantId)
{
    if (!state || scopeOf(*state) != made)
        co_return std::nullopt;
    if (made.callId.isEmpty() && made.voiceChannelId.isEmpty())
        co_return std::nullopt;
    std::optional<ConnectionReading> reading;
    // The private call comes first: with both a call and a voice channel in the scope, the call's
    // engine is the one asked.
    if (!made.callId.isEmpty()) {
        // The shared pointer keeps the engine alive across the await, even if the services let go
        // of it meanwhile.
        std::shared_ptr<P2PCall> engine = state->services().callEngine;
        if (!engine)
            co_return std::nullopt;
        reading = co_await engine->connectionReading(participantId);
    } else {
        std::shared_ptr<AdaptiveVoice> engine = state->services().voice;
        if (!engine)
            co_return std::nullopt;
        reading = co_await engine->connectionReading(participantId);
    }
    // The user may have left or moved while the engine answered.
    if (!state || scopeOf(*state) != made)
        co_return std::nullopt;
    co_return reading;
}

// Writes a fixed number of decimals with the locale's own decimal sign: 2.345 with one decimal is
// "2.3" in English and "2,3" in German.
QString fixed(const QLocale &locale, double value, int decimals)
{
    return locale.toString(value, 'f', decimals);
}

// Rounds to the nearest whole number, halves away from zero: 41.5 becomes "42".
QString whole(const QLocale &locale, double value)
{
    return locale.toString(qint64(std::llround(value)));
}

// An empty language falls back to English.
QLocale numberLocale(const QString &language)
{
    QLocale locale(language.isEmpty() ? u"en"_s : language);
    // "1234.6 kb/s": figures this short read better without grouping.
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

// A theme may leave this colour unset; an invalid colour falls back to the plain surface text
// colour.
QColor onSurfaceVariant(const PlimorContext &context)
{
    const QColor variant = context.colors().onSurfaceVariant;
    return variant.isValid() ? variant : context.colors().onSurface;
}

// Prefers the clock of the app's services, so that timers and sample times here follow a clock put
// in there; without an app state or such a clock it takes the shared instance.
Clock &clockOf(PlimorContext &context)
{
    if (PlimorState *state = context.app(); state && state->services().clock)
        return *state->services().clock;
    return Clock::instance();
}

// Draws three bars of 5, 9 and 13 high on one base line, centred in `box` by the tallest. The
// first `lit` bars, from the shortest, keep the full colour and the others have their opacity
// multiplied by `dimmed`; with `lit` at 0 all three are dimmed.
void paintBars(QPainter &painter, QRectF box, int lit, QColor colour, qreal width, qreal gap, qreal dimmed)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal total = 3 * width + 2 * gap;
    const qreal left = box.center().x() - total / 2;
    const qreal bottom = box.center().y() + 13.0 / 2;
    for (int i = 0; i < 3; ++i) {
        const qreal height = 5 + 4 * i;
        QColor fill = colour;
        if (i >= lit)
            fill.setAlphaF(fill.alphaF() * dimmed);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(left + i * (width + gap), bottom - height, width, height), 1, 1);
    }
}

// The indicator's bars: a picture with the quality word as its name.
class IndicatorBars : public QWidget {
public:
    IndicatorBars(int lit, QColor colour, QString label) : _lit(lit), _colour(colour)
    {
        setAccessibleName(label);
        // Three bars of 4 and two gaps of 2 make 16; the 2 more leave one pixel free at each side,
        // and the height of 15 does the same around the tallest bar of 13.
        setFixedSize(3 * 4 + 2 * 2 + 2, 15);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Each bar is 4 wide with 2 to its right.
        paintBars(painter, QRectF(rect()), _lit, _colour, 4, 2, 0.2);
    }

private:
    int _lit;
    QColor _colour;
};

} // namespace

// Fixes the scope at the moment the reader is made, so a reader kept from an earlier call answers
// nothing instead of showing the next call's figures.
ConnectionReader connectionLoader(PlimorState &state, QString participantId)
{
    QPointer<PlimorState> held(&state);
    const ConnectionScope made = scopeOf(state);
    // The lambda is no coroutine itself: it hands copies to one, so a reading under way does not
    // depend on the lambda still existing.
    return [held, made, participantId]() { return readConnection(held, made, participantId); };
}

// Builds the seven fixed rows in their order, then one per media entry. Without a snapshot the
// seven rows are still there, filled with dashes, so the panel keeps its shape before the first
// reading and after a failed one.
QList<ConnectionRow> connectionRows(const std::optional<ConnectionSnapshot> &snapshot, const QString &language)
{
    const QLocale locale = numberLocale(language);
    const auto or_dash = [](const std::optional<double> &value, auto write) { return value ? write(*value) : dash; };
    QList<ConnectionRow> rows;
    const ConnectionSnapshot empty;
    const ConnectionSnapshot &shown = snapshot ? *snapshot : empty;
    rows.append({u"connectionLatency"_s, or_dash(shown.rttMs, [&](double v) { return whole(locale, v) + u" ms"_s; })});
    // Loss is a fraction of one: 0.025 is shown as "2.5%".
    rows.append(
        {u"connectionLoss"_s, or_dash(shown.loss, [&](double v) { return fixed(locale, v * 100, 1) + u"%"_s; })});
    rows.append(
        {u"connectionJitter"_s, or_dash(shown.jitterMs, [&](double v) { return whole(locale, v) + u" ms"_s; })});
    // Rates come in bits per second and are shown in thousands: 64250 gives a figure of 64.25
    // before it is rounded to one decimal.
    rows.append({u"connectionSend"_s,
                 or_dash(shown.sendBps, [&](double v) { return fixed(locale, v / 1000, 1) + u" kb/s"_s; })});
    rows.append({u"connectionReceive"_s,
                 or_dash(shown.receiveBps, [&](double v) { return fixed(locale, v / 1000, 1) + u" kb/s"_s; })});
    // Just these three route words are shown, in capitals; another word counts as unknown and
    // becomes a dash.
    const bool knownRoute = shown.route == u"p2p" || shown.route == u"turn" || shown.route == u"sfu";
    rows.append({u"connectionRoute"_s, knownRoute ? shown.route.toUpper() : dash});
    const QString server = shown.server.value_or(QString());
    rows.append({u"connectionServer"_s, server.isEmpty() ? dash : server});
    // Each part has its own dash, so a stream with a known size but no frame rate yet reads "1280
    // × 720 · — fps".
    for (const ConnectionMedia &media : shown.media) {
        const QString width = media.width ? locale.toString(*media.width) : dash;
        const QString height = media.height ? locale.toString(*media.height) : dash;
        const QString rate = media.framesPerSecond ? whole(locale, *media.framesPerSecond) : dash;
        rows.append({u"connection_"_s + media.kind, width + u" \u00d7 "_s + height + u" \u00b7 "_s + rate + u" fps"_s});
    }
    return rows;
}

// One figure over its limit is enough. The limits themselves still pass: 400 ms is stable and 401
// ms is not. A missing figure counts as 0, so it never makes a connection unstable by itself.
bool connectionUnstable(const ConnectionSnapshot &snapshot)
{
    return snapshot.rttMs.value_or(0) > 400 || snapshot.loss.value_or(0) > 0.08 || snapshot.jitterMs.value_or(0) > 50;
}

// ---- ConnectionDetails ------------------------------------------------------

ConnectionDetails::ConnectionDetails(PlimorContext &context, ConnectionReader reader, QString name,
                                     std::function<QString(const QString &)> translate, AppLifecycle *lifecycle,
                                     QWidget *parent)
    : QWidget(parent),
      _context(context),
      _reader(std::move(reader)),
      _name(std::move(name)),
      _translate(std::move(translate)),
      _lifecycleSource(lifecycle ? *lifecycle : AppLifecycle::application()),
      _clock(clockOf(context)),
      _lifecycle(_lifecycleSource.state())
{
    // The first build comes before any reading, so the panel has its rows and its size from the
    // start.
    setObjectName(u"connection-details"_s);
    setAccessibleName(_name);
    if (!_translate)
        _translate = [this](const QString &key) { return _context.t(key); };
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(16, 16, 16, 16);
    _column->setSpacing(0);
    rebuild();
    connect(&_lifecycleSource, &AppLifecycle::stateChanged, this, [this](Qt::ApplicationState state) {
        _lifecycle = state;
        syncVisibility();
    });
    _tickers = new TickerWatch(context, this);
    // A repeated signal with the same value is dropped, since `syncVisibility` would otherwise
    // discard a reading under way.
    connect(_tickers, &TickerWatch::changed, this, [this](bool enabled) {
        if (enabled == _visible)
            return;
        _visible = enabled;
        syncVisibility();
    });
    // A change of appearance redraws the last snapshot and asks for no new reading.
    connect(&context, &PlimorContext::appearanceChanged, this, &ConnectionDetails::rebuild);
}

ConnectionDetails::~ConnectionDetails()
{
    _timer.cancel();
    _sampler.reset();
}

// Both must hold: the panel is visible by its ticker watch and the app is active. Readings and
// their timer stop as soon as either fails.
bool ConnectionDetails::running() const
{
    return _visible && AppLifecycle::active(_lifecycle);
}

// Call this after each change of `_visible` or `_lifecycle`. The new generation makes a reading
// that is still under way drop its result, and stopping resets the sampler so that a later start
// does not build on samples from before the pause.
void ConnectionDetails::syncVisibility()
{
    ++_generation;
    _timer.cancel();
    if (running())
        refresh();
    else
        _sampler.reset();
}

// Lets one reading run at a time. When one from an earlier generation is still under way, nothing
// starts here; that reading sets the timer for the next when it ends.
void ConnectionDetails::refresh()
{
    if (_loading || !running())
        return;
    runInBackground(read(), u"connection details"_s);
}

// One round: ask the reader, store the snapshot or the failure, rebuild, and set the timer for the
// next round. The widget may be deleted during the await, so no member is touched afterwards
// before `self` is checked.
QCoro::Task<> ConnectionDetails::read()
{
    QPointer<ConnectionDetails> self(this);
    _timer.cancel();
    _loading = true;
    const quint64 generation = _generation;
    // A local copy keeps the function alive during the await, even when the panel that owns
    // `_reader` is deleted.
    ConnectionReader reader = _reader;
    std::optional<ConnectionReading> reading;
    bool failed = false;
    try {
        if (reader)
            reading = co_await reader();
    } catch (...) {
        failed = true;
    }
    if (!self)
        co_return;
    // Hiding and showing the panel during one reading raises the generation twice, say from 4 to
    // 6. The panel is running again by then, but the answer belongs to 4 and is dropped.
    if (running() && generation == _generation) {
        // An exception and an empty answer are treated alike: the old figures go, so the rows show
        // dashes beside the status "unavailable".
        if (failed || !reading) {
            _unavailable = true;
            _snapshot.reset();
        } else {
            try {
                _snapshot = _sampler.sample(reading->stats, _clock.elapsed() * 1000, reading->route, reading->server);
                _unavailable = false;
            } catch (...) {
                _unavailable = true;
                _snapshot.reset();
            }
        }
        rebuild();
    }
    // Cleared for a dropped reading too; otherwise `refresh` would stay blocked for good.
    _loading = false;
    // The interval counts from the end of this round, so a slow engine stretches the pace and
    // readings never pile up.
    if (running())
        _timer = _clock.schedule(refreshInterval, [self] {
            if (self)
                self->refresh();
        });
}

// The label takes the spare width and the value keeps its own on a single line, so a long label
// gives way and the figure does not.
QWidget *ConnectionDetails::row(const QString &labelKey, const QString &value)
{
    auto *line = new QWidget;
    line->setObjectName(u"connection-row-"_s + labelKey);
    auto *box = new QHBoxLayout(line);
    box->setContentsMargins(0, 4, 0, 4);
    box->setSpacing(8);
    const PTextStyle &style = _context.theme().text.bodyMedium;
    QLabel *label = plainLabel(_context, _translate(labelKey), style, onSurfaceVariant(_context));
    QLabel *shown = plainLabel(_context, value, style, _context.colors().onSurface);
    shown->setObjectName(u"connection-value"_s);
    shown->setAlignment(Qt::AlignRight | Qt::AlignTop);
    shown->setWordWrap(false);
    box->addWidget(label, 1, Qt::AlignTop);
    box->addWidget(shown, 0, Qt::AlignTop);
    return line;
}

// Throws the whole content away and builds it from `_snapshot` and `_unavailable`; set both before
// calling. Pointers to the old labels are invalid afterwards.
void ConnectionDetails::rebuild()
{
    if (_content)
        delete _content;
    _content = new QWidget(this);
    auto *column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const PlimorTheme &theme = _context.theme();
    QLabel *title = plainLabel(_context, _name, theme.text.headlineSmall.withSize(20), _context.colors().onSurface);
    title->setObjectName(u"connection-name"_s);
    column->addWidget(title);
    column->addSpacing(8);
    QLabel *status =
        plainLabel(_context, _translate(_unavailable ? u"connectionUnavailable"_s : u"connectionMeasuredHere"_s),
                   theme.text.bodySmall, onSurfaceVariant(_context));
    status->setObjectName(u"connection-status"_s);
    column->addWidget(status);
    for (const ConnectionRow &line : connectionRows(_snapshot, _context.language()))
        column->addWidget(row(line.labelKey, line.value));
    if (_snapshot && connectionUnstable(*_snapshot)) {
        column->addSpacing(8);
        QLabel *tip =
            plainLabel(_context, _translate(u"connectionUnstableTip"_s), theme.text.bodySmall, _context.colors().error);
        tip->setObjectName(u"connection-unstable"_s);
        column->addWidget(tip);
    }
    _column->addWidget(_content);
    // A child made after its parent came on screen starts hidden, so it is shown here at once.
    _content->show();
    updateGeometry();
}

// ---- ConnectionSignal -------------------------------------------------------

int connectionSignalBars(const QString &quality)
{
    if (quality == u"good" || quality == u"excellent")
        return 3;
    if (quality == u"medium")
        return 2;
    if (quality == u"bad" || quality == u"poor" || quality == u"lost")
        return 1;
    return 0;
}

// The side is 44 on a phone, for a finger, and 28 elsewhere. Without `tip` there is no panel on
// rest or hold, and the bars still take taps.
ConnectionSignal::ConnectionSignal(PlimorContext &context, QString quality, QString label, std::function<void()> onTap,
                                   bool phone, std::function<QWidget *()> tip, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _quality(std::move(quality)),
      _onTap(std::move(onTap)),
      _phone(phone)
{
    setObjectName(u"connection-signal"_s);
    setAccessibleName(label);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    const int side = phone ? 44 : 28;
    setFixedSize(side, side);
    if (tip)
        _tip = new PTip(context, this, std::move(tip));
}

QSize ConnectionSignal::sizeHint() const
{
    const int side = _phone ? 44 : 28;
    return {side, side};
}

// The colour goes by the number of lit bars, so the two cannot disagree; with none lit the bars
// are neutral instead of in the error colour.
QColor ConnectionSignal::barColour() const
{
    switch (litBars()) {
    case 3:
        return PlimorSurfaces::of(_context).success;
    case 2:
        return QColor::fromRgba(_context.theme().isDark() ? 0xFFF3C969 : 0xFF785600);
    case 1:
        return _context.colors().error;
    default:
        return onSurfaceVariant(_context);
    }
}

void ConnectionSignal::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(_context.colors().primary, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
    // Each bar 3 wide with 1 on either side.
    paintBars(painter, QRectF(rect()), litBars(), barColour(), 3, 2, 0.25);
}

// On a phone this starts a hold of half a second. Released after 300 ms it is a tap; after 600 ms
// the panel is already open and the release does nothing more.
void ConnectionSignal::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    _longPressed = false;
    if (_phone && _tip) {
        // No pointer rests on a phone: holding the bars shows their panel.
        QPointer<ConnectionSignal> self(this);
        _longPress = clockOf(_context).schedule(500ms, [self] {
            if (!self)
                return;
            self->_longPressed = true;
            self->_tip->showNow();
        });
    }
    event->accept();
}

void ConnectionSignal::mouseReleaseEvent(QMouseEvent *event)
{
    // Comes before the checks below, so that a release outside the bars ends the hold as well.
    _longPress.cancel();
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return QWidget::mouseReleaseEvent(event);
    // The hold has already shown the panel, so its release must not also count as a tap.
    if (_longPressed) {
        _longPressed = false;
        return;
    }
    if (_onTap)
        _onTap();
}

void ConnectionSignal::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && _onTap) {
        _onTap();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- CallConnectionBadge ----------------------------------------------------

CallConnectionBadge::CallConnectionBadge(PlimorContext &context, QString userId, QString name, QString quality,
                                         QWidget *parent)
    : QWidget(parent),
      _userId(std::move(userId)),
      _quality(std::move(quality))
{
    setObjectName(u"call-connection-badge"_s);
    PlimorState *state = context.app();
    QString ownId;
    if (state)
        if (const std::optional<User> &user = state->session().user())
            ownId = user->id();
    // The empty id is ruled out first: while signed out `ownId` is empty too, and a participant
    // without an id would pass for the user.
    const QString shown = !_userId.isEmpty() && _userId == ownId ? context.t(u"yourConnection"_s) : name;
    PlimorContext *plimor = &context;
    QPointer<CallConnectionBadge> self(this);
    const QString participant = _userId;
    std::function<QWidget *()> tip;
    if (state) {
        QPointer<PlimorState> held(state);
        // Runs when the tip is built, so the reader gets the scope of that moment and not the one
        // the badge was made in.
        tip = [plimor, held, participant, shown]() -> QWidget * {
            if (!held)
                return nullptr;
            auto *details = new ConnectionDetails(*plimor, connectionLoader(*held, participant), shown,
                                                  [plimor](const QString &key) { return plimor->t(key); });
            details->setFixedWidth(300);
            return details;
        };
    }
    _signal = new ConnectionSignal(
        context, _quality, shown + u" \u00b7 "_s + context.t(u"connectionDetails"_s),
        [self, plimor, participant, shown] {
            if (self)
                runInBackground(showCallConnection(self.data(), plimor, participant, shown), u"call connection"_s);
        },
        context.mobile(), std::move(tip), this);
    auto *box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(_signal);
    // The bars' tap area is its size: a row never squeezes it.
    setFixedSize(_signal->size());
}

// ---- showCallConnection -----------------------------------------------------

QCoro::Task<> showCallConnection(QPointer<QWidget> anchor, PlimorContext *plimor, QString participantId, QString name)
{
    if (!anchor || !plimor || !plimor->app())
        co_return;
    PlimorState &state = *plimor->app();
    if (participantId.isEmpty())
        if (const std::optional<User> &user = state.session().user())
            participantId = user->id();
    if (participantId.isEmpty())
        co_return;
    if (name.isEmpty())
        name = plimor->t(u"yourConnection"_s);
    const ConnectionReader reader = connectionLoader(state, participantId);
    QWidget *window = anchor->window();
    // This is the height of the anchor's window, with 800 as the fallback.
    const int screenHeight = window ? window->height() : 800;
    const auto panel = [plimor, reader, name, screenHeight]() -> QScrollArea * {
        auto *details =
            new ConnectionDetails(*plimor, reader, name, [plimor](const QString &key) { return plimor->t(key); });
        auto *scroll = new QScrollArea;
        scroll->setObjectName(u"connection-scroll"_s);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->viewport()->setAutoFillBackground(false);
        scroll->setWidget(details);
        // The panel takes at most three quarters of that height. In a window 800 high, details of
        // 400 get their full 400 as the minimum, while details of 700 are held at 600 and scroll.
        scroll->setMaximumHeight(int(screenHeight * 0.75));
        scroll->setMinimumHeight(std::min(details->sizeHint().height(), int(screenHeight * 0.75)));
        return scroll;
    };
    if (desktopPopovers(anchor)) {
        const MenuBuilder menu = [plimor, panel]() -> QWidget * {
            auto *shown = new PMenuPanel(*plimor, {panel()}, 360, QMargins(8, 8, 8, 8));
            shown->setObjectName(u"connection-popover"_s);
            return shown;
        };
        co_await showAnchoredMenu(anchorRectOf(anchor), menu, anchor, plimor);
        co_return;
    }
    // The sheet scrolls its content itself and is no taller than the rows
    // need: a scroll area of its own would spread them over the sheet.
    CallSheet sheet;
    sheet.heightFactor = 0.75;
    sheet.body = [plimor, reader, name](PlimorContext &, QScrollArea *) -> QWidget * {
        auto *details =
            new ConnectionDetails(*plimor, reader, name, [plimor](const QString &key) { return plimor->t(key); });
        fitSheetToContent(details);
        return details;
    };
    co_await showCallSheet(anchor, plimor, std::move(sheet));
}

// ---- ConnectionIndicator ----------------------------------------------------

ConnectionIndicator::ConnectionIndicator(PlimorContext &context, QString quality, QString path, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _word(normalizeVoiceQuality(quality)),
      _path(std::move(path))
{
    setObjectName(u"connection-indicator"_s);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(6, 4, 6, 4);
    column->setSpacing(2);
    rebuild();
    connect(&context, &PlimorContext::appearanceChanged, this, &ConnectionIndicator::rebuild);
}

// Compares the normalized word, so another spelling of the same quality causes no rebuild. The
// unfolded state is kept.
void ConnectionIndicator::setConnection(QString quality, QString path)
{
    const QString word = normalizeVoiceQuality(quality);
    if (word == _word && path == _path)
        return;
    _word = word;
    _path = std::move(path);
    rebuild();
}

// A bad connection and one still connecting both light one bar; the colour and the label tell them
// apart.
int ConnectionIndicator::litBars() const
{
    if (_word == u"good")
        return 3;
    if (_word == u"medium")
        return 2;
    return 1;
}

QColor ConnectionIndicator::colour() const
{
    const bool dark = _context.theme().isDark();
    if (_word == u"good")
        return QColor::fromRgba(dark ? 0xFF53C48B : 0xFF176440);
    if (_word == u"medium")
        return QColor::fromRgba(dark ? 0xFFE5BA54 : 0xFF775500);
    if (_word == u"bad")
        return _context.colors().error;
    return onSurfaceVariant(_context);
}

QString ConnectionIndicator::labelKey() const
{
    if (_word == u"good")
        return u"callGood"_s;
    if (_word == u"medium")
        return u"callMedium"_s;
    if (_word == u"bad")
        return u"callBad"_s;
    return u"callConnecting"_s;
}

// Any path other than these two words, an empty one included, is named as going through the
// server.
QString ConnectionIndicator::pathKey() const
{
    if (_path == u"p2p")
        return u"callDirect"_s;
    if (_path == u"connecting")
        return u"callConnecting"_s;
    return u"callServer"_s;
}

// Rebuilds the line of bars and label, and the path line below it while unfolded. It needs the
// column layout the constructor sets first, and deleting the old widgets also takes them out of
// that layout.
void ConnectionIndicator::rebuild()
{
    auto *column = static_cast<QVBoxLayout *>(layout());
    delete _bars;
    delete _label;
    delete _pathLine;
    _pathLine = nullptr;
    const QString label = _context.t(labelKey());
    setAccessibleName(label);
    auto *line = new QWidget(this);
    auto *box = new QHBoxLayout(line);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(5);
    box->addWidget(new IndicatorBars(litBars(), colour(), label), 0, Qt::AlignBottom);
    QLabel *text = plainLabel(_context, label, _context.theme().text.labelSmall.withSize(12), colour());
    text->setObjectName(u"connection-indicator-label"_s);
    box->addWidget(text, 1);
    _bars = line;
    // The text belongs to `line` and goes with it; keeping it here as well would delete it twice
    // at the next rebuild.
    _label = nullptr;
    column->addWidget(line);
    if (_expanded) {
        QLabel *path =
            plainLabel(_context, _context.t(pathKey()), _context.theme().text.bodySmall, onSurfaceVariant(_context));
        path->setObjectName(u"connection-indicator-path"_s);
        _pathLine = path;
        column->addWidget(path);
    }
    updateGeometry();
}

void ConnectionIndicator::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return QWidget::mouseReleaseEvent(event);
    _expanded = !_expanded;
    rebuild();
}

void ConnectionIndicator::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        _expanded = !_expanded;
        rebuild();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ConnectionIndicator::paintEvent(QPaintEvent *)
{
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(_context.colors().primary, 1.5));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
}

} // namespace plimor
