#pragma once

#include "core/json/json.h"

#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

namespace plimor {

class PButton;
class PlimorContext;
class SignalPulse;
class TextView;
class VisibleClock;

// A circle around an avatar that turns to `colour` while the person speaks
// and is clear otherwise; the change fades over the motion duration given.
class SpeakingRing : public QWidget {
    Q_OBJECT

public:
    SpeakingRing(PlimorContext &context, QWidget *child, qreal gap, qreal border, QColor colour, bool speaking,
                 int durationMs, QWidget *parent = nullptr);

    void setSpeaking(bool speaking);
    bool speaking() const { return _speaking; }
    // The border as painted now.
    QColor borderColour() const { return _shown; }
    qreal gap() const { return _gap; }
    QWidget *child() const { return _child; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    PlimorContext &_context;
    QWidget *_child;
    qreal _gap;
    qreal _border;
    QColor _colour;
    bool _speaking;
    int _durationMs;
    QColor _shown;
    QVariantAnimation *_fade;
};

// One person of the preview: avatar with its ring, name, status icons and
// time in the room, read by assistive technology as one labelled node.
class VoicePreviewCard : public QWidget {
    Q_OBJECT

public:
    VoicePreviewCard(PlimorContext &context, JsonMap state, const QDateTime &now, QWidget *parent = nullptr);

    const JsonMap &state() const { return _state; }
    QString userId() const;
    // Brings the ring and the time to `now`.
    void refresh(const QDateTime &now);

    SpeakingRing *ring() const { return _ring; }
    SignalPulse *pulse() const { return _pulse; }
    QWidget *avatar() const { return _avatar; }
    // Null while no time is known.
    QString timeText() const;
    QColor fill() const { return _fill; }
    QString label() const { return _label; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    JsonMap _state;
    QColor _fill;
    QWidget *_avatar;
    SpeakingRing *_ring;
    SignalPulse *_pulse;
    TextView *_time;
    QString _label;
};

// Who is in a voice channel before the user joins it: a grid of person
// cards under a short hint, and, where the caller wants them, the buttons
// to join or to watch. It reads only the voice-state records it is given
// and calls no state operation itself. (The state's VoicePreview is the
// channel being previewed; this is its view.)
class VoicePreviewView : public QWidget {
    Q_OBJECT

public:
    using Action = std::function<void()>;

    struct Options {
        bool actionsShown = true;
        JsonList states;
        // None disables "joinCall".
        Action onJoin;
        // When given, "watch" stands beside "joinCall".
        Action onWatch;
    };

    static constexpr int cellHeight = 210;
    static constexpr int gap = 12;

    VoicePreviewView(PlimorContext &context, Options options, QWidget *parent = nullptr);

    // The caller hands new records whenever the voice states change.
    void setStates(JsonList states);
    const JsonList &states() const { return _options.states; }

    // 1 below 280 wide, 2 below 900, else 3.
    static int columnsFor(int width);
    int columns() const;

    QScrollArea *grid() const { return _grid; }
    // The cards built now, those in view; none for a record scrolled away.
    VoicePreviewCard *card(const QString &userId) const;
    QList<VoicePreviewCard *> builtCards() const;
    PButton *joinButton() const { return _join; }
    PButton *watchButton() const { return _watch; }
    VisibleClock *clock() const { return _clock; }

    // Whether a voice-state record shows its speaking ring at `now`: not
    // muted nor deafened, "speaking" set and the last activity less than 4
    // whole seconds back (a time ahead counts as now).
    static bool speakingAt(const JsonMap &state, const QDateTime &now);
    // The time in the room ("0:05:09"); none without a readable "joined_at".
    // Clamped to 0 and a year, so a clock ahead or a stale record never
    // shows a negative or endless time.
    static std::optional<QString> timeInRoom(const JsonMap &state, const QDateTime &now);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QDateTime now() const;
    // Builds the cards of the rows in view, drops the others, and brings
    // the kept ones to `now`. Sizing the grid may show its scroll bar and
    // narrow the viewport, which asks again: that runs one more pass.
    void layoutCards();
    void layoutPass();

    PlimorContext &_context;
    Options _options;
    QScrollArea *_grid;
    QWidget *_content;
    // By position in the list.
    QHash<int, QPointer<VoicePreviewCard>> _cards;
    PButton *_join = nullptr;
    PButton *_watch = nullptr;
    VisibleClock *_clock;
    bool _laying = false;
    bool _layAgain = false;
};

} // namespace plimor
