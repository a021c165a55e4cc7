#pragma once

// The signed-in user's home feed and what the home screens remember about
// it: which hero cards may show, which impressions were counted, which
// cards were reported, whether the hero is hidden and whether the data
// saver is on. One session per state and user.

#include "core/async/async.h"
#include "core/models/home_feed.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace plimor {

class PlimorState;

// The two rules of the stored hide value.
struct HomeHidePolicy {
    // "forever" hides only while the user holds the plan; another value
    // hides until the instant it names; what does not parse never hides.
    static bool isHidden(const std::optional<QString> &value, bool orvane, const QDateTime &now);
    // What to store: "forever" for a plan holder, else now plus 1..365 days
    // in UTC ISO 8601 with milliseconds.
    static QString hide(bool orvane, int days, const QDateTime &now);
};

class HomeFeedSession : public QObject {
    Q_OBJECT

public:
    static constexpr char hiddenUntilKey[] = "home.hero.hiddenUntil";
    static constexpr char dataSaverKey[] = "home.dataSaver";

    explicit HomeFeedSession(PlimorState &state, QObject *parent = nullptr);
    ~HomeFeedSession() override;

    const std::optional<QString> &userId() const { return _userId; }
    const std::optional<HomeFeed> &feed() const { return _feed; }
    bool loading() const { return _loading; }
    qint64 generation() const { return _generation; }

    // Starts a load, or joins the one of the same language under way. Never
    // fails.
    QCoro::Task<> load();
    QList<HomeItem> items() const;
    bool orvane() const;
    bool hidden() const;
    bool dataSaver() const;
    // "impression" (once per card) or "click" (each time); nothing for the
    // client's own cards.
    void event(const HomeItem &item, const QString &type);
    QCoro::Task<> hide();
    QCoro::Task<> show();
    QCoro::Task<> toggleDataSaver();
    // Fails with the service's error; the card goes only on success.
    QCoro::Task<> report(HomeItem item, QString reason);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> run(qint64 generation, QString language);
    QCoro::Task<> writePreference(std::optional<QVariant> value, QString key);

    PlimorState &_state;
    std::optional<QString> _userId;
    std::optional<HomeFeed> _feed;
    QSet<QString> _impressions;
    QSet<QString> _removed;
    QString _language;
    std::optional<Completion<void>> _pending;
    qint64 _generation = 0;
    bool _loading = true;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The session of `state` for its current user; a new one (empty, loading)
// after a sign-out or an account switch. Kept per state and dropped with
// it, so a session never outlives its state.
std::shared_ptr<HomeFeedSession> homeFeedSession(PlimorState &state);

} // namespace plimor
