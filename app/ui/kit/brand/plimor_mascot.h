#pragma once

#include "core/async/clock.h"

#include <QHash>
#include <QImage>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

class QAbstractScrollArea;
class QSvgRenderer;

namespace plimor {

class PlimorContext;

// The product's character with a little life: a slow sway and hop of 3.6 s,
// then 9 s of rest. It moves only where a moving mascot can be seen (the
// client in the foreground, the mascot on screen and inside the visible part
// of its scroll area, animations allowed); anywhere else it stands still in
// its rest pose and runs no timer. Decoration: nothing for assistive
// technology.
class PlimorMascot : public QWidget {
    Q_OBJECT

public:
    static constexpr Milliseconds movement{3600};
    static constexpr Milliseconds rest{9000};
    static constexpr Milliseconds frameInterval{16};
    // What the turned copies of one movement may hold, in bytes.
    static constexpr qsizetype turnedBudget = 12 * 1024 * 1024;
    // The picture's own proportions, 800 by 731.
    static constexpr qreal aspect = 800.0 / 731.0;

    struct Pose {
        qreal tilt = 0; // radians, around the picture's centre
        qreal hop = 0;  // pixels upwards
    };

    PlimorMascot(PlimorContext &context, qreal size, QString mood = QStringLiteral("happy"), bool animate = true,
                 QWidget *parent = nullptr);
    ~PlimorMascot() override;

    // The height; the width follows the picture's proportions.
    void setMascotSize(qreal size);
    qreal mascotSize() const { return _size; }
    void setMood(QString mood);
    const QString &mood() const { return _mood; }
    void setAnimate(bool animate);

    // 0 at rest before a movement, running to 1 during one, 1 while resting
    // after it.
    qreal motion() const { return _motion; }
    bool moving() const { return _ticker.isActive(); }
    bool resting() const { return _rest.isActive(); }
    Pose pose() const { return pose(_motion, moodFactor(_mood), _size); }
    // The turned copies of the picture the movement holds now, and their
    // bytes.
    int turnedFrames() const { return int(_turned.size()); }
    qsizetype turnedBytes() const;

    // 0.35 asleep, 1.25 excited, 1 otherwise.
    static qreal moodFactor(const QString &mood);
    static Pose pose(qreal value, qreal factor, qreal size);
    // The resource the mascot is drawn from.
    static QString assetPath();
    // Reports the application's lifecycle to every mascot. The application
    // object's own reports come here unless a test speaks for it instead.
    static void reportApplicationState(Qt::ApplicationState state);
    static void setFollowsApplication(bool follows);

    QSize sizeHint() const override;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void surroundingsChanged();
    void scheduleSync();
    void sync();
    bool mayMove() const;
    bool visibleOnScreen() const;
    void startMovement();
    void stop();
    void tick();
    void followScrollArea(QAbstractScrollArea *area);
    void watchWindow(QWidget *window);
    QImage upright(qreal scale);
    QRectF pictureBox(QSvgRenderer &picture) const;
    // A pose as it is shown: the tilt in whole steps of the turned copies and
    // the hop in whole device pixels.
    struct ShownPose {
        int step = 0;
        int lift = 0;
        friend bool operator==(const ShownPose &, const ShownPose &) = default;
    };
    ShownPose shownPose(qreal scale) const;
    qreal tiltStep(qreal scale) const;
    struct Turned {
        QImage image;
        QPointF origin;
    };
    const Turned &turned(int step, qreal scale);
    void dropTurned();

    PlimorContext &_context;
    qreal _size;
    QString _mood;
    bool _animate;
    bool _resumed;
    bool _syncPending = false;
    qreal _motion = 0;
    qint64 _movementStart = 0;
    TimerHandle _ticker;
    TimerHandle _rest;
    // Held as a widget: a scroll area being destroyed is still reported here
    // after it stopped being a scroll area, and must not be read as one.
    QPointer<QWidget> _scrollArea;
    QMetaObject::Connection _horizontalScroll;
    QMetaObject::Connection _verticalScroll;
    QPointer<QWidget> _window;
    // The picture at rest, drawn once for this size and scale.
    QImage _upright;
    // The part of the box the picture draws on, in the box's units: the
    // turned copies hold only that.
    QRectF _inked;
    // The picture turned by each step of tilt the movement reached, drawn
    // once per movement: a frame copies one instead of resampling the whole
    // picture sixty times a second.
    QHash<int, Turned> _turned;
    ShownPose _shown;
};

} // namespace plimor
