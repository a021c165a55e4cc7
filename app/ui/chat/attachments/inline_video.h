#pragma once

#include "core/async/clock.h"
#include "ui/kit/controls/p_control.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLayout;
class QMediaPlayer;
class QSlider;

namespace plimor {

class PIcon;
class PlimorContext;

// The temporary copy of a video and the player over it. The copy lives in a
// folder of its own, which `release` deletes with the file.
struct ChatVideoSource {
    ChatVideoSource();
    ChatVideoSource(ChatVideoSource &&other) noexcept;
    ChatVideoSource &operator=(ChatVideoSource &&other) noexcept;
    ~ChatVideoSource();

    std::function<void()> release;
    std::unique_ptr<QMediaPlayer> player;
    QString file;
};

// "webm" for "video/webm", "mov" for "video/quicktime", else "mp4".
QString chatVideoExtension(const QString &mimeType);

// Writes `bytes` to a new temporary folder and opens a player over the
// file, with a video sink and an audio output of its own. When writing
// fails the folder is gone again before the failure reaches the caller.
ChatVideoSource openVideoSource(const QByteArray &bytes, const QString &mimeType);

// Disposes the player, then deletes the file and its folder, the files also
// when disposing the player fails.
void closeVideoSource(ChatVideoSource &source);

// Completes once the player has loaded its media; fails on the player's
// error or when `timeout` passes first on the process clock.
QCoro::Task<> initialiseVideo(QMediaPlayer *player, Milliseconds timeout);

// A video played inside a message: a 16:9 box with a poster and a play
// button, then the video with its own controls. The bytes are loaded on the
// first play and kept as a temporary file only while the view holds them.
class ChatInlineVideo : public QWidget {
    Q_OBJECT

public:
    static constexpr Milliseconds initialiseTimeout{15000};

    struct Options {
        std::function<QCoro::Task<QByteArray>()> loader;
        // Builds the view shown behind the play button; none when null.
        std::function<QWidget *(PlimorContext &)> poster;
        // Asked before loading; false refuses this play.
        std::function<bool()> playGate;
        QString mimeType = QStringLiteral("video/mp4");
        std::optional<QString> playLabel;
        std::optional<QString> pauseLabel;
        std::optional<QString> failureText;
    };

    enum class Phase { idle, loading, failed, player };

    ChatInlineVideo(PlimorContext &context, Options options, QWidget *parent = nullptr);
    ~ChatInlineVideo() override;

    Phase phase() const;
    void play();
    // The open player, null before it is open.
    QMediaPlayer *player() const { return _source ? _source->player.get() : nullptr; }
    // The temporary copy being played, empty before.
    QString file() const { return _source ? _source->file : QString(); }
    QWidget *body() const { return _body; }
    QSlider *slider() const { return _slider; }
    PIcon *toggle() const { return _toggle; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void phaseChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    static QCoro::Task<> load(QPointer<ChatInlineVideo> view, Options options);
    void rebuild();
    QWidget *buildCover();
    QWidget *buildPlayer();
    void togglePlaying();
    PIcon *makeToggle(bool playing);
    void syncControls();
    void takeOver(ChatVideoSource source);
    void release();
    QString playLabel() const;
    QString pauseLabel() const;
    QString failureText() const;

    PlimorContext &_context;
    Options _options;
    std::optional<ChatVideoSource> _source;
    bool _loading = false;
    bool _failed = false;
    QWidget *_body = nullptr;
    QSlider *_slider = nullptr;
    PIcon *_toggle = nullptr;
    QLayout *_toggleRow = nullptr;
};

// The tonal button that starts a video: its glyph and label on the
// secondary container colour.
class VideoPlayButton : public PControl {
    Q_OBJECT

public:
    VideoPlayButton(PlimorContext &context, QString label, Action onPressed, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _label;
};

} // namespace plimor
