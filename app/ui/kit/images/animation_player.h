#pragma once

// Plays an animated picture (GIF, APNG, WebP) whose frames are decoded one at
// a time on a worker: the event loop only shows frames that are ready, so a
// large animation in a small box never holds it up. At most one frame is
// decoded ahead of the one shown.

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QTimer>

#include <memory>

namespace plimor {

// The frames of one animation in order, read on a worker thread, one call at
// a time.
class AnimationFrames {
public:
    struct Frame {
        QImage image;
        // How long the frame stays, in milliseconds.
        int delayMs = 0;
    };

    virtual ~AnimationFrames() = default;
    // The next frame; a null image past the last one or on an error.
    virtual Frame next() = 0;
    // Back before the first frame, for another loop; false when it cannot.
    virtual bool rewind() = 0;
    // Loops after the first play; -1 for ever.
    virtual int loopCount() const = 0;
};

// The frames of encoded bytes, each decoded at `size`.
std::unique_ptr<AnimationFrames> decodedFrames(QByteArray bytes, QSize size);

class AnimationPlayer : public QObject {
    Q_OBJECT

public:
    explicit AnimationPlayer(std::unique_ptr<AnimationFrames> frames, QObject *parent = nullptr);
    ~AnimationPlayer() override;

    void start();
    // True from `start` until the last loop's last frame is shown.
    bool isRunning() const { return _running; }
    QImage currentImage() const { return _current; }

Q_SIGNALS:
    void frameChanged();

private:
    struct Shared;

    void readNext();
    void arrived(const AnimationFrames::Frame &frame);
    void showPending();

    std::shared_ptr<Shared> _shared;
    QTimer _due;
    QElapsedTimer _clock;
    // When the frame on screen has had its time, on `_clock`.
    qint64 _dueAtMs = 0;
    AnimationFrames::Frame _pending;
    QImage _current;
    bool _running = false;
};

} // namespace plimor
