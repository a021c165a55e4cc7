#pragma once

#include "core/async/clock.h"
#include "core/json/json.h"
#include "ui/voice/voice_status.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

namespace plimor {

class PlimorContext;

// An instant as the service writes it: voice activity carries microseconds,
// and the speaking window ends on one.
using VoiceInstant = std::chrono::sys_time<std::chrono::microseconds>;

// An ISO-8601 date-time with all of its fraction; none when unparsable.
std::optional<VoiceInstant> parseVoiceInstant(const QString &text);
VoiceInstant voiceInstant(const QDateTime &time);

// How long a member counts as speaking after their last voice activity.
inline constexpr std::chrono::microseconds voiceSpeakingWindow{4'000'000};

// One member of a voice channel as the roster shows them.
struct VoiceRosterEntry {
    QString id;
    QString name;
    // Builds the member's avatar; none draws an empty circle.
    std::function<QWidget *()> avatar;
    bool muted = false;
    bool deafened = false;
    bool video = false;
    bool screen = false;
    bool live = false;
    bool speaking = false;
    std::optional<VoiceInstant> activityAt;
    std::function<void()> onTap;
    // Given the row, to anchor the member's profile on it.
    std::function<void(QWidget *row)> onOpenAt;

    // Speaking, heard (neither muted nor deafened), and active less than
    // the window ago; an activity after `now` (a skewed clock) does not count.
    bool speakingAt(VoiceInstant now) const;
    VoiceStatus status() const { return {muted, deafened, video, screen, live}; }
};

// Until when the member `userId` of `states` counts as speaking; none when
// they do not now. An activity ahead of `now` counts as happening now.
std::optional<VoiceInstant> voiceStateSpeakingUntil(const JsonList &states, const QString &userId, VoiceInstant now);

// The short list of the people in a voice channel under its sidebar row: the
// first few, a button for the rest, a ring around who speaks. It sleeps until
// the earliest shown ring must go out, on one one-shot timer of `clock`.
class VoiceRoster : public QWidget {
    Q_OBJECT

public:
    struct Options {
        std::function<QString(int hidden)> moreLabel;
        QString collapseLabel;
        VoiceTranslate translate;
        bool touchLayout = false;
        int collapsedCount = 5;
    };

    VoiceRoster(PlimorContext &context, QList<VoiceRosterEntry> entries, Options options, Clock &clock,
                QWidget *parent = nullptr);

    // The caller's new members: the roster keeps whether it is expanded.
    void setEntries(QList<VoiceRosterEntry> entries);
    bool expanded() const { return _expanded; }
    void setExpanded(bool expanded);
    // Whether a ring's end is awaited.
    bool refreshPending() const { return _refreshTimer.isActive(); }

Q_SIGNALS:
    void expandedChanged(bool expanded);

private:
    void rebuild();
    QWidget *row(const VoiceRosterEntry &entry, bool speaking);

    PlimorContext &_context;
    QList<VoiceRosterEntry> _entries;
    Options _options;
    Clock &_clock;
    bool _expanded = false;
    TimerHandle _refreshTimer;
    QWidget *_body = nullptr;
};

// The roster entries of one channel's voice states, in list order, with the
// members' profiles behind their rows.
QList<VoiceRosterEntry> voiceRosterEntries(PlimorContext &context, const JsonList &states);

} // namespace plimor
