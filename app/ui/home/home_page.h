#pragma once

// The screen of the page key "home": the greeting, the hero, the pulse's
// cards, news, missions, the plan and promotion cards and, when nothing is
// trending, featured servers, in one or two columns by width.

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <tuple>

class QScrollArea;
class QVBoxLayout;

namespace plimor {

class HomeFeedSession;
class HomeHero;
class HomePulseSession;
class PlimorContext;

// How long ago `time` was: minutes below an hour, hours below a day, days.
QString homeRelativeDate(const PlimorContext &context, const std::optional<QDateTime> &time);

class HomePage : public QWidget {
    Q_OBJECT

public:
    enum class Layout { single, split, wide, wider };
    static constexpr int pullDistance = 64;

    static Layout layoutFor(int width);
    static int sideWidth(Layout layout);

    explicit HomePage(PlimorContext &context, QWidget *parent = nullptr);
    ~HomePage() override;

    Layout layout() const { return _layout; }
    HomeHero *hero() const { return _hero; }
    QScrollArea *scrollArea() const { return _scroll; }
    const std::shared_ptr<HomePulseSession> &pulse() const { return _pulse; }
    qint64 featuredGeneration() const { return _featuredGeneration; }
    bool refreshing() const { return _refreshing; }
    // Reloads the feed and the pulse, then the featured servers.
    QCoro::Task<> refresh();
    // Builds the body again (what a session's notification does).
    void rebuildBody();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void bindSessions();
    QWidget *newsCard();
    QWidget *missionsCard();
    QWidget *orvaneCard();
    // The plan card, or an empty place kept for it while the feed or the
    // user says the plan is held.
    QWidget *planCard();
    QWidget *promotionCard();
    bool isOwner() const;
    QWidget *featuredCard();
    bool featuredShown() const;
    int pageWidth() const;
    void openNews(QString guildId, QString channelId, QPointer<QWidget> row);
    // A pulse notification: the sections rebuild what changed for them; the
    // page renews only the greeting and the counters, and its whole body
    // only when the featured servers come or go.
    void pulseChanged();
    std::tuple<bool, bool, size_t> pulseShown() const;
    // A feed notification: only the news card reads the feed (the hero
    // follows it by itself), so only a change in what it shows builds it
    // again.
    void feedChanged();
    size_t newsShown() const;
    // A change of servers or friends: only the missions and promotion cards
    // read them here (the sections follow theirs), so only those two are
    // built again, and only when what they show changed.
    void sideChanged();
    size_t sideShown();
    void replaceCard(QWidget *&card, QWidget *with);

    PlimorContext &_context;
    std::shared_ptr<HomeFeedSession> _feed;
    std::shared_ptr<HomePulseSession> _pulse;
    // The session this page has called `watch` on.
    std::shared_ptr<HomePulseSession> _watched;
    QMetaObject::Connection _feedLink;
    QMetaObject::Connection _pulseLink;
    qint64 _featuredGeneration = 0;
    Layout _layout = Layout::single;
    bool _refreshing = false;
    std::optional<qreal> _pullFrom;
    qreal _pulled = 0;

    QScrollArea *_scroll = nullptr;
    QWidget *_content = nullptr;
    QVBoxLayout *_column = nullptr;
    QWidget *_greeting = nullptr;
    HomeHero *_hero = nullptr;
    QWidget *_body = nullptr;
    QWidget *_global = nullptr;
    QWidget *_news = nullptr;
    size_t _newsBuilt = 0;
    QWidget *_missions = nullptr;
    QWidget *_plan = nullptr;
    bool _planBuilt = false;
    QWidget *_promotion = nullptr;
    size_t _sideBuilt = 0;
    bool _featuredBuilt = false;
    std::tuple<bool, bool, size_t> _pulseBuilt;
    QWidget *_pullMark = nullptr;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
