#pragma once

// The pulse: the service's snapshot of what happens now, kept for the
// signed-in user and refreshed on its own schedule while a view watches it.

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/json/json.h"
#include "core/models/home_pulse.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace plimor {

class PlimorState;

class HomePulseSession : public QObject {
    Q_OBJECT

public:
    // The refresh period before any snapshot says its own.
    static constexpr int firstPeriodSeconds = 45;

    explicit HomePulseSession(PlimorState &state, QObject *parent = nullptr);
    ~HomePulseSession() override;

    const std::optional<QString> &userId() const { return _userId; }
    const std::optional<HomePulse> &pulse() const { return _pulse; }
    bool loading() const { return _loading; }
    // What the snapshot says, its refresh time aside: a reload that brings
    // the same lists hashes alike, so the views keep their rows.
    size_t contentHash() const { return _contentHash; }
    int watchers() const { return _watchers; }
    bool stopped() const { return _stopped; }
    bool fetching() const { return _inFlight.has_value(); }
    // The refresh timer's period while one runs.
    std::optional<int> periodSeconds() const;

    void watch();
    void unwatch();
    // Joins the fetch under way or starts one; never fails.
    QCoro::Task<> load();
    // No more notifications; a fetch under way still ends quietly.
    void stop();
    // No snapshot, none with a time, or older than its ttl in whole seconds.
    bool stale() const;

    // The featured servers the home page shows while nothing trends. They
    // are asked for once per identity (the first time they are shown, and
    // again after each refresh), however often the page is made again for
    // a width, a theme or a language.
    bool featuredLoading() const { return _featuredLoading; }
    const QList<JsonMap> &featuredGuilds() const { return _featuredGuilds; }
    // Asks for them unless this identity already did; never fails.
    void loadFeatured();
    // A new identity: the next `loadFeatured` asks again.
    void renewFeatured();

Q_SIGNALS:
    void changed();
    void featuredChanged();

private:
    QCoro::Task<> fetch();
    QCoro::Task<> fetchFeatured(quint64 identity);
    void schedule();
    void tick();
    Clock &clock() const;

    PlimorState &_state;
    std::optional<QString> _userId;
    std::optional<HomePulse> _pulse;
    size_t _contentHash = 0;
    bool _loading = true;
    std::optional<Completion<void>> _inFlight;
    TimerHandle _refreshTimer;
    int _period = 0;
    int _watchers = 0;
    bool _stopped = false;
    quint64 _featuredIdentity = 0;
    bool _featuredAsked = false;
    bool _featuredLoading = true;
    QList<JsonMap> _featuredGuilds;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The state's session for its current user; the one of another user is
// stopped and replaced. Kept per state and dropped with it.
std::shared_ptr<HomePulseSession> homePulseSession(PlimorState &state);

} // namespace plimor
