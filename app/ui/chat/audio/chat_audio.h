#pragma once

#include "core/async/clock.h"
#include "core/json/json.h"
#include "ui/kit/controls/p_control.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace plimor {

class AudioClipPlayer;
class PlimorContext;
class PlimorState;
class PTip;
class SoundboardPlayer;
class Spinner;
class Waveform;

namespace detail {
class ChatAudioLink;
}

// The round play/stop button of the player; while a start is under way it
// is disabled and turns a small spinner in place of its mark.
class ChatAudioButton : public PControl {
    Q_OBJECT

public:
    static constexpr int side = 36;

    ChatAudioButton(PlimorContext &context, Action onPressed, QWidget *parent = nullptr);

    void setPhase(bool playing, bool loading);
    bool showsStop() const { return _playing; }
    Spinner *spinner() const { return _spinner; }
    // The translated tip of the current state.
    QString tip() const;

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void appearanceChanged() override;

private:
    bool _playing = false;
    bool _loading = false;
    PTip *_tip;
    Spinner *_spinner;
};

// The compact player of a voice note or a library sound: play or stop, a
// waveform with the played part in the accent colour, and the time. Voice
// notes download and play through a player of their own; library sounds
// through a soundboard player of their own, which plays outside a room or
// call too.
class ChatAudio : public QWidget {
    Q_OBJECT

public:
    static constexpr int maximumWidth = 340;
    static constexpr Milliseconds progressInterval{100};
    // The download limits of a voice note: its playback copy, else the file.
    static constexpr qint64 playbackLimit = 33554432;
    static constexpr qint64 fileLimit = 26214400;

    using ClipPlayerFactory = std::function<std::unique_ptr<AudioClipPlayer>()>;
    using OutputStep = std::function<QCoro::Task<>()>;

    ChatAudio(PlimorContext &context, JsonMap item, bool librarySound, QWidget *parent = nullptr);
    // With the maker of the voice-note player (tests script it); null makes
    // the QtMultimedia one.
    ChatAudio(PlimorContext &context, JsonMap item, bool librarySound, ClipPlayerFactory makePlayer,
              QWidget *parent = nullptr);
    ~ChatAudio() override;

    // Minutes (not wrapped into hours), ":", seconds in two digits: 3725 s
    // read "62:05".
    static QString time(qint64 durationMs);
    // The item's own length in milliseconds: "duration_ms" of a library
    // sound, "duration" seconds of a voice note; 0 when missing.
    static qint64 itemDuration(const JsonMap &item, bool librarySound);

    // A new item: a different source stops playback and takes its length;
    // the same source changes nothing.
    void setItem(JsonMap item);
    const JsonMap &item() const { return _item; }

    // Start or stop, as the button does (through `perform`).
    void toggle();
    // Silences both players through the output chain; completes when that
    // step has run.
    QCoro::Task<> stop();
    // Runs `step` after every earlier step of this view has finished; a
    // failed step does not hold up later ones, but reaches its own caller.
    QCoro::Task<> serializeOutput(OutputStep step);
    // Still shown, and the same account and sign-in as when playback began.
    bool current() const;
    // Stops playback that lost its owner (another account or sign-in) or
    // whose user deafened themself.
    void checkOwner();

    bool playing() const { return _playing; }
    bool loading() const { return _loading; }
    bool unavailable() const { return _unavailable; }
    qint64 positionMs() const { return _position; }
    qint64 durationMs() const { return _duration; }
    // The voice-note player once made, else null.
    AudioClipPlayer *clipPlayer() const { return _clipPlayer.get(); }
    ChatAudioButton *button() const { return _button; }
    Waveform *waveform() const { return _waveform; }
    QLabel *timeLabel() const { return _time; }

    QSize sizeHint() const override;

private:
    static QCoro::Task<> run(QPointer<ChatAudio> self);
    static QCoro::Task<> startLibrarySound(QPointer<ChatAudio> self, quint64 generation);
    static QCoro::Task<> startVoiceNote(QPointer<ChatAudio> self, quint64 generation);
    QCoro::Task<> toggleAction();
    bool fresh(quint64 generation) const { return current() && _generation == generation; }
    std::optional<QString> sessionFamily() const;
    Clock &clock() const;
    void makeClipPlayer();
    void makeSoundPlayer(PlimorState &state);
    void scheduleProgress(quint64 generation);
    void resetShown();
    void refresh();
    void build();

    PlimorContext &_context;
    JsonMap _item;
    bool _librarySound;
    ClipPlayerFactory _makePlayer;

    qint64 _position = 0;
    qint64 _duration = 0;
    bool _playing = false;
    bool _loading = false;
    // The last start failed: the time gives way to "libraryUnavailable".
    bool _unavailable = false;
    bool _disposed = false;
    quint64 _generation = 0;
    // Set by a start step once its sound really plays.
    std::optional<quint64> _startedGeneration;
    // The account and sign-in family of the last start: a token renewal
    // keeps them, a sign-out or another account does not.
    std::optional<QString> _ownerId;
    std::optional<QString> _ownerFamily;
    std::shared_ptr<AudioClipPlayer> _clipPlayer;
    // The library sound's player, made on its first start under this view's
    // own rule; it shares the one playback slot of every short sound.
    std::shared_ptr<SoundboardPlayer> _soundPlayer;
    // That slot holds a sound of this view: only then does a stop here
    // silence it.
    bool _soundStarted = false;
    TimerHandle _progressTimer;
    qint64 _stopwatchStart = 0;
    std::shared_ptr<detail::ChatAudioLink> _outputTail;

    ChatAudioButton *_button = nullptr;
    Waveform *_waveform = nullptr;
    QLabel *_time = nullptr;
};

} // namespace plimor
