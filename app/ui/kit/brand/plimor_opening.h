#pragma once

#include "core/async/clock.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace plimor {

class PlimorContext;
class VinhetaDaCasa;

// The opening around the whole application: a blank first frame, the house
// vignette, the product lockup, then the content. The content is not built
// until the opening is over; the opening waits for nothing from the state and
// ends within 4 seconds of the first frame plus the lockup's 850 ms. A tap or
// Escape skips straight to the content, and nothing is remembered: it plays
// at every start.
class PlimorOpening : public QWidget {
    Q_OBJECT

public:
    enum class Stage { firstFrame, house, plimor, done };
    Q_ENUM(Stage)

    using ChildBuilder = std::function<QWidget *()>;

    static constexpr Milliseconds houseLimit{4000};
    static constexpr Milliseconds brandDuration{850};
    static constexpr Milliseconds brandFade{240};
    static constexpr qreal brandWidth = 230;

    PlimorOpening(PlimorContext &context, bool enabled, ChildBuilder child, QWidget *parent = nullptr);
    ~PlimorOpening() override;

    // False ends the opening at once, whatever its stage.
    void setOpeningEnabled(bool enabled);
    bool openingEnabled() const { return _enabled; }

    Stage stage() const { return _stage; }
    // The content, once built.
    QWidget *child() const { return _child; }
    VinhetaDaCasa *vignette() const;
    bool timerRunning() const { return _timer.isActive(); }
    // The lockup's entrance, 0 to 1.
    qreal brandProgress() const { return _brandProgress; }

Q_SIGNALS:
    void stageChanged(plimor::PlimorOpening::Stage stage);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void firstFrameDrawn();
    void showBrand();
    void finish();
    void setStage(Stage stage);
    void rebuild();
    void tickBrand();
    void dropVignette();

    PlimorContext &_context;
    bool _enabled;
    ChildBuilder _build;
    Stage _stage;
    bool _painted = false;
    TimerHandle _timer;
    TimerHandle _brandTicker;
    qint64 _brandStart = 0;
    qreal _brandProgress = 0;
    QPixmap _lockup;
    QPointer<VinhetaDaCasa> _vignette;
    QWidget *_child = nullptr;
};

} // namespace plimor
