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
    if (connected || !qGuiApp)
        return;
    connected = true;
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, qGuiApp, [](Qt::ApplicationState state) {
        if (followsApplication())
            PlimorMascot::reportApplicationState(state);
    });
}

// Overlaps strictly: a rectangle that only touches an edge is outside.
bool overlaps(const QRect &box, const QSize &area)
{
    return box.x() + box.width() > 0 && box.x() < area.width() && box.y() + box.height() > 0 && box.y() < area.height();
}

} // namespace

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
    liveMascots().removeOne(this);
    _rest.cancel();
    _ticker.cancel();
}

void PlimorMascot::reportApplicationState(Qt::ApplicationState state)
{
    lastReportedState() = state;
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
    const qreal lift = std::sin(std::numbers::pi * value);
    return {0.035 * factor * sway, size * 0.035 * factor * lift * lift};
}

QString PlimorMascot::assetPath()
{
    return u":/assets/brand/orvane-mascot.svg"_s;
}

QSize PlimorMascot::sizeHint() const
{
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
            _syncPending = false;
            sync();
        },
        Qt::QueuedConnection);
}

bool PlimorMascot::visibleOnScreen() const
{
    if (!isVisible() || width() <= 0 || height() <= 0)
        return false;
    const QWidget *window = this->window();
    if (window == this || !overlaps(QRect(mapTo(window, QPoint(0, 0)), size()), window->size()))
        return false;
    if (const auto *area = qobject_cast<const QAbstractScrollArea *>(_scrollArea.data())) {
        const QWidget *viewport = area->viewport();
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
    _movementStart = Clock::instance().elapsed();
    _ticker = Clock::instance().schedule(frameInterval, [this] { tick(); });
}

void PlimorMascot::tick()
{
    const qint64 elapsed = Clock::instance().elapsed() - _movementStart;
    _motion = std::min(qreal(elapsed) / qreal(movement.count()), 1.0);
    update();
    if (_motion < 1) {
        _ticker = Clock::instance().schedule(frameInterval, [this] { tick(); });
        return;
    }
    _rest = Clock::instance().schedule(rest, [this] {
        if (isVisible())
            sync();
    });
}

void PlimorMascot::stop()
{
    _rest.cancel();
    _ticker.cancel();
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
    return _upright;
}

QRectF PlimorMascot::pictureBox(QSvgRenderer &picture) const
{
    QSizeF fitted = picture.viewBoxF().size();
    fitted.scale(QSizeF(size()), Qt::KeepAspectRatio);
    return {QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted};
}

void PlimorMascot::paintEvent(QPaintEvent *)
{
    // The picture is drawn once per size and scale; each frame of the
    // movement moves and turns that copy, which costs a blit instead of
    // drawing the whole picture again.
    QPainter painter(this);
    const QImage picture = upright(targetScale(painter));
    if (picture.isNull())
        return;
    const Pose now = pose();
    if (now.tilt == 0 && now.hop == 0) {
        painter.drawImage(QPointF(0, 0), picture);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF centre = pictureBox(svgPicture(assetPath())).center();
    // The hop moves the tilted picture.
    painter.translate(0, -now.hop);
    painter.translate(centre);
    painter.rotate(qRadiansToDegrees(now.tilt));
    painter.translate(-centre);
    painter.drawImage(QPointF(0, 0), picture);
}

} // namespace plimor

#include "moc_plimor_mascot.cpp"
