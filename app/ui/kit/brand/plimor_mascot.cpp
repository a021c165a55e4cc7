#include "ui/kit/brand/plimor_mascot.h"

#include "ui/kit/images/svg_pictures.h"
#include "ui/kit/layout/round_clip.h"
#include "ui/kit/theme/plimor_context.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// The application's lifecycle as last reported, shared by every mascot:
// none before the first report, which counts as the foreground.
std::optional<Qt::ApplicationState> &lastReportedState()
{
    static std::optional<Qt::ApplicationState> state;
    return state;
}

// Holds plain pointers: the constructor adds each mascot and the destructor must take it out
// again.
QList<PlimorMascot *> &liveMascots()
{
    static QList<PlimorMascot *> mascots;
    return mascots;
}

bool &followsApplication()
{
    static bool follows = true;
    return follows;
}

void followApplicationOnce()
{
    static bool connected = false;
    // Without an application object the flag stays unset, so the next mascot tries again. Once
    // connected, further mascots add no second connection.
    if (connected || !qGuiApp)
        return;
    connected = true;
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, qGuiApp, [](Qt::ApplicationState state) {
        if (followsApplication())
            PlimorMascot::reportApplicationState(state);
    });
}

// The bounds of what `picture` draws on (its pixels not clear), in its own
// units; empty for a clear picture.
QRectF inkedPart(const QImage &picture)
{
    int left = picture.width(), right = -1, top = picture.height(), bottom = -1;
    for (int y = 0; y < picture.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            if (qAlpha(row[x]) == 0)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < left)
        return {};
    const qreal scale = picture.devicePixelRatio();
    return {left / scale, top / scale, (right - left + 1) / scale, (bottom - top + 1) / scale};
}

// Overlaps strictly: a rectangle that only touches an edge is outside.
bool overlaps(const QRect &box, const QSize &area)
{
    // A box at x = -50 that is 50 wide ends at 0 and is outside; at 51 wide, one column of pixels
    // shows.
    return box.x() + box.width() > 0 && box.x() < area.width() && box.y() + box.height() > 0 && box.y() < area.height();
}

} // namespace

// Takes over the last reported state, so a mascot created in the background does not move until
// the application becomes active. The first sync is queued and not run here, by which time the
// caller can have placed and shown the widget.
PlimorMascot::PlimorMascot(PlimorContext &context, qreal size, QString mood, bool animate, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _size(size),
      _mood(std::move(mood)),
      _animate(animate),
      _resumed(!lastReportedState() || *lastReportedState() == Qt::ApplicationActive)
{
    setObjectName(u"plimorMascot"_s);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
    liveMascots().append(this);
    followApplicationOnce();
    connect(&_context, &PlimorContext::appearanceChanged, this, [this] { surroundingsChanged(); });
    connect(&_context, &PlimorContext::tickersChanged, this, [this] { sync(); });
    surroundingsChanged();
}

PlimorMascot::~PlimorMascot()
{
    // Leaves the list first, so no later report reaches a destroyed mascot. The timers' callbacks
    // hold `this` and are cancelled for the same reason.
    liveMascots().removeOne(this);
    _rest.cancel();
    _ticker.cancel();
}

void PlimorMascot::reportApplicationState(Qt::ApplicationState state)
{
    lastReportedState() = state;
    // The loop runs over a copy, so a change to the shared list does not disturb it.
    const QList<PlimorMascot *> mascots = liveMascots();
    for (PlimorMascot *mascot : mascots) {
        mascot->_resumed = state == Qt::ApplicationActive;
        mascot->sync();
    }
}

void PlimorMascot::setFollowsApplication(bool follows)
{
    followsApplication() = follows;
}

qreal PlimorMascot::moodFactor(const QString &mood)
{
    if (mood == u"sleeping")
        return 0.35;
    if (mood == u"excited")
        return 1.25;
    return 1.0;
}

PlimorMascot::Pose PlimorMascot::pose(qreal value, qreal factor, qreal size)
{
    // Right and back, then left and back, with one hop up and down.
    const qreal sway = std::sin(2 * std::numbers::pi * value);
    // Squaring lets the hop start and land softly. For size 100 and factor 1, a value of 0.25
    // gives a tilt of 0.035 radians and a hop of 1.75 pixels; 0.5 gives no tilt and the full 3.5.
    // Both are zero at 0 and at 1, so the rest after a movement looks like the pose before it.
    const qreal lift = std::sin(std::numbers::pi * value);
    return {0.035 * factor * sway, size * 0.035 * factor * lift * lift};
}

QString PlimorMascot::assetPath()
{
    return u":/assets/brand/orvane-mascot.svg"_s;
}

QSize PlimorMascot::sizeHint() const
{
    // A size of 100 gives 109.4 by 100, rounded up to 110 by 100.
    return {qCeil(_size * aspect), qCeil(_size)};
}

void PlimorMascot::setMascotSize(qreal size)
{
    if (size == _size)
        return;
    _size = size;
    setFixedSize(sizeHint());
    update();
}

void PlimorMascot::setMood(QString mood)
{
    _mood = std::move(mood);
    // The mood sets how far the picture turns, and so the steps of its
    // turned copies.
    dropTurned();
    update();
}

void PlimorMascot::setAnimate(bool animate)
{
    if (animate == _animate)
        return;
    _animate = animate;
    sync();
}

bool PlimorMascot::event(QEvent *event)
{
    // Each of these can change the position, the visibility or the chain of ancestors, so the
    // scroll area and the window are looked up again.
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::ParentChange:
        surroundingsChanged();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool PlimorMascot::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _window) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Resize:
        case QEvent::WindowStateChange:
        // When a layout moves one of the ancestors, the mascot gets no move event of its own; the
        // window's layout request stands in for it.
        case QEvent::LayoutRequest:
            scheduleSync();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PlimorMascot::surroundingsChanged()
{
    QAbstractScrollArea *nearest = nullptr;
    // Only an area whose viewport holds the mascot counts: a widget elsewhere in the area's frame
    // does not scroll with the content.
    for (QWidget *ancestor = parentWidget(); ancestor && !nearest; ancestor = ancestor->parentWidget())
        if (auto *area = qobject_cast<QAbstractScrollArea *>(ancestor); area && area->viewport()->isAncestorOf(this))
            nearest = area;
    followScrollArea(nearest);
    watchWindow(window());
    scheduleSync();
}

void PlimorMascot::followScrollArea(QAbstractScrollArea *area)
{
    if (area == _scrollArea.data())
        return;
    // The old area's connections go before the new ones are stored, or its scroll bars would keep
    // requesting syncs.
    disconnect(_horizontalScroll);
    disconnect(_verticalScroll);
    _scrollArea = area;
    if (!area)
        return;
    _horizontalScroll =
        connect(area->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { scheduleSync(); });
    _verticalScroll = connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scheduleSync(); });
}

void PlimorMascot::watchWindow(QWidget *window)
{
    // A mascot without a parent is its own window, and event() already sees what happens to it.
    if (window == _window || window == this)
        return;
    if (_window)
        _window->removeEventFilter(this);
    _window = window;
    if (_window)
        _window->installEventFilter(this);
}

void PlimorMascot::scheduleSync()
{
    // Requests before the next frame are one.
    if (_syncPending)
        return;
    _syncPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the sync, so a request made during it queues another one. The call is
            // bound to `this` and is dropped if the mascot is destroyed first.
            _syncPending = false;
            sync();
        },
        Qt::QueuedConnection);
}

bool PlimorMascot::visibleOnScreen() const
{
    if (!isVisible() || width() <= 0 || height() <= 0)
        return false;
    // The window is tested first, then the nearest scroll area, each in its own coordinates. A
    // mascot that is itself the window counts as not visible.
    const QWidget *window = this->window();
    if (window == this || !overlaps(QRect(mapTo(window, QPoint(0, 0)), size()), window->size()))
        return false;
    if (const auto *area = qobject_cast<const QAbstractScrollArea *>(_scrollArea.data())) {
        const QWidget *viewport = area->viewport();
        // An empty viewport says nothing about what is scrolled out of view, so it does not count
        // against the mascot.
        if (!viewport->size().isEmpty() && viewport->isAncestorOf(this) &&
            !overlaps(QRect(mapTo(viewport, QPoint(0, 0)), size()), viewport->size()))
            return false;
    }
    return true;
}

bool PlimorMascot::mayMove() const
{
    return _animate && !_context.animationsDisabled() && _context.tickersEnabled() && _resumed && visibleOnScreen();
}

// Can be called any number of times: a movement or rest under way is left alone, and only an idle
// mascot starts.
void PlimorMascot::sync()
{
    if (!mayMove()) {
        stop();
        return;
    }
    if (!moving() && !resting())
        startMovement();
}

void PlimorMascot::startMovement()
{
    _motion = 0;
    _shown = {};
    _movementStart = Clock::instance().elapsed();
    _ticker = Clock::instance().schedule(frameInterval, [this] { tick(); });
}

void PlimorMascot::tick()
{
    const qint64 elapsed = Clock::instance().elapsed() - _movementStart;
    _motion = std::min(qreal(elapsed) / qreal(movement.count()), 1.0);
    // A frame that would show the same copy at the same place as the last
    // one (near the ends of the sway and the top of the hop) is not painted.
    const qreal scale = devicePixelRatioF();
    const ShownPose next = shownPose(scale);
    if (next != _shown || tiltStep(scale) <= 0) {
        _shown = next;
        update();
    }
    if (_motion < 1) {
        _ticker = Clock::instance().schedule(frameInterval, [this] { tick(); });
        return;
    }
    // The rest pose is the picture itself: the turned copies wait for no
    // one during the rest.
    dropTurned();
    _rest = Clock::instance().schedule(rest, [this] {
        if (isVisible())
            sync();
    });
}

void PlimorMascot::stop()
{
    _rest.cancel();
    _ticker.cancel();
    dropTurned();
    _shown = {};
    if (_motion != 0) {
        _motion = 0;
        update();
    }
}

QImage PlimorMascot::upright(qreal scale)
{
    const QSize pixels = (QSizeF(size()) * scale).toSize();
    if (!_upright.isNull() && _upright.size() == pixels && _upright.devicePixelRatio() == scale)
        return _upright;
    _upright = QImage();
    _inked = QRectF();
    dropTurned();
    QSvgRenderer &picture = svgPicture(assetPath());
    if (!picture.isValid() || pixels.isEmpty())
        return _upright;
    QImage drawn(pixels, QImage::Format_ARGB32_Premultiplied);
    drawn.setDevicePixelRatio(scale);
    drawn.fill(Qt::transparent);
    {
        QPainter painter(&drawn);
        painter.setRenderHint(QPainter::Antialiasing);
        picture.render(&painter, pictureBox(picture));
    }
    _upright = drawn;
    _inked = inkedPart(drawn);
    return _upright;
}

QRectF PlimorMascot::pictureBox(QSvgRenderer &picture) const
{
    QSizeF fitted = picture.viewBoxF().size();
    fitted.scale(QSizeF(size()), Qt::KeepAspectRatio);
    return {QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted};
}

qsizetype PlimorMascot::turnedBytes() const
{
    qsizetype bytes = 0;
    for (const Turned &frame : _turned)
        bytes += frame.image.sizeInBytes();
    return bytes;
}

qreal PlimorMascot::tiltStep(qreal scale) const
{
    // Fine enough that the picture's corners move at most half a device
    // pixel from one copy to the next, unless the copies of a whole sway
    // (as many on either side of upright) would pass the budget, which
    // coarser steps keep to; none (0) where not even one copy a side fits.
    const qreal widest = std::abs(pose(0.25, moodFactor(_mood), _size).tilt);
    const QRectF inked = _inked.isEmpty() ? QRectF(rect()) : _inked;
    const QSizeF pixels = inked.size() * scale;
    if (widest <= 0 || pixels.isEmpty())
        return 0;
    const QPointF centre = QRectF(rect()).center();
    qreal reach = 0;
    for (const QPointF corner : {inked.topLeft(), inked.topRight(), inked.bottomLeft(), inked.bottomRight()})
        reach = std::max(reach, std::hypot(corner.x() - centre.x(), corner.y() - centre.y()) * scale);
    const int fine = int(std::ceil(widest * reach / 0.5));
    const qreal across = std::cos(widest), along = std::sin(widest);
    const qreal eachBytes = 4 * (pixels.width() * across + pixels.height() * along + 2) *
                            (pixels.width() * along + pixels.height() * across + 2);
    const int affordable = int(qreal(turnedBudget) / eachBytes / 2);
    if (affordable < 1)
        return 0;
    return widest / std::clamp(fine, 1, affordable);
}

PlimorMascot::ShownPose PlimorMascot::shownPose(qreal scale) const
{
    const Pose now = pose();
    const qreal step = tiltStep(scale);
    return {step > 0 ? int(std::lround(now.tilt / step)) : 0, int(std::lround(now.hop * scale))};
}

const PlimorMascot::Turned &PlimorMascot::turned(int step, qreal scale)
{
    if (const auto found = _turned.constFind(step); found != _turned.cend())
        return *found;
    const QPointF centre = pictureBox(svgPicture(assetPath())).center();
    QTransform turn;
    turn.translate(centre.x(), centre.y());
    turn.rotate(qRadiansToDegrees(step * tiltStep(scale)));
    turn.translate(-centre.x(), -centre.y());
    // The turned box, widened to whole device pixels, so that the copy is
    // then placed without resampling.
    const QRectF covered = turn.mapRect(_inked.isEmpty() ? QRectF(rect()) : _inked);
    const QRect pixels = QRectF(covered.topLeft() * scale, covered.bottomRight() * scale).toAlignedRect();
    QImage image(pixels.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    const QPointF origin = QPointF(pixels.topLeft()) / scale;
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.translate(-origin);
        painter.setTransform(turn, true);
        painter.drawImage(QPointF(0, 0), _upright);
    }
    return *_turned.insert(step, {image, origin});
}

void PlimorMascot::dropTurned()
{
    _turned.clear();
}

void PlimorMascot::paintEvent(QPaintEvent *)
{
    // The picture is drawn once per size and scale, and turned once per step
    // of tilt that a movement reaches; each frame of the movement copies one
    // of those, lifted by whole device pixels, instead of resampling the
    // whole picture.
    QPainter painter(this);
    const qreal scale = targetScale(painter);
    const QImage picture = upright(scale);
    if (picture.isNull())
        return;
    const ShownPose shown = shownPose(scale);
    const QPointF lift(0, -shown.lift / scale);
    const Pose now = pose();
    if (now.tilt != 0 && tiltStep(scale) <= 0) {
        // A picture too large for even two turned copies is turned live.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QPointF centre = pictureBox(svgPicture(assetPath())).center();
        painter.translate(0, -now.hop);
        painter.translate(centre);
        painter.rotate(qRadiansToDegrees(now.tilt));
        painter.translate(-centre);
        painter.drawImage(QPointF(0, 0), picture);
        return;
    }
    if (shown.step == 0) {
        painter.drawImage(lift, picture);
        return;
    }
    const Turned &frame = turned(shown.step, scale);
    painter.drawImage(frame.origin + lift, frame.image);
}

} // namespace plimor

#include "moc_plimor_mascot.cpp"
