#pragma once

// The rotating card at the top of the home page, and its one-card form at
// the end of the explore page. It runs only while it is on screen, the app
// is in front, nothing covers it, its page is current and no menu of it is
// open; it counts an impression for each card actually seen.

#include "core/async/clock.h"
#include "core/models/home_feed.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>

class QPixmap;
class QScrollArea;
class QVBoxLayout;

namespace plimor {

class HomeFeedSession;
class HomeHeroArt;
class HomePulseSession;
class PIcon;
class PlimorContext;
class TickerWatch;

class HomeHero : public QWidget {
    Q_OBJECT

public:
    HomeHero(PlimorContext &context, bool spotlight, QString page, QWidget *parent = nullptr);
    ~HomeHero() override;

    QList<HomeItem> items() const;
    int currentIndex() const;
    std::optional<HomeItem> currentItem() const;
    bool running() const;
    bool timerActive() const { return _timer.isActive(); }
    bool heroVisible() const { return _visible; }
    bool hovered() const { return _hovered; }
    bool focused() const { return _focused; }
    bool menuOpen() const { return _menuOpen; }
    // A dialog, a sheet or an opaque page of the window lies over the hero
    // (one it sits inside does not count).
    bool coveredByALayer() const;
    // The focusable frame around the card; null without a card.
    QWidget *frame() const { return _frame; }
    HomeHeroArt *art() const { return _art; }
    PIcon *moreButton() const { return _more; }
    QWidget *previousButton() const { return _previous; }
    // The picture of the card just left while it fades out over the new
    // one; null once the cross-fade has ended or when none runs.
    QWidget *fadingOut() const { return _fadeVeil; }

    void move(int delta);
    void choose(int index);
    // Measures whether the hero overlaps what is shown and counts the
    // current card's impression while it runs.
    void measure();
    void options();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    Clock &clock() const;
    void bind();
    void rebuild();
    void schedule();
    void scrolled();
    void afterFrame(std::function<void()> step);
    void changed();
    void stateChanged();
    QWidget *buildCard(const QList<HomeItem> &cards);
    QWidget *buildHidden();
    void findScroll();
    void updateArrows();
    void watchLayers();
    void crossFade(const QPixmap &previous);
    void layersChanged();
    static QCoro::Task<> runOptions(QPointer<HomeHero> self, QRectF anchor, PlimorContext *plimor,
                                    std::shared_ptr<HomeFeedSession> session, HomeItem item,
                                    QList<std::pair<QString, QString>> choices);

    PlimorContext &_context;
    bool _spotlight;
    QString _page;
    HeroRotation _rotation;
    std::shared_ptr<HomeFeedSession> _session;
    std::shared_ptr<HomePulseSession> _pulse;
    QMetaObject::Connection _sessionLink;
    QMetaObject::Connection _pulseLink;
    QPointer<QScrollArea> _position;
    QMetaObject::Connection _scrollLink;
    TimerHandle _timer;
    TimerHandle _measureShot;
    TimerHandle _scrollShot;
    TimerHandle _layerShot;
    QPointer<QWidget> _layerWindow;
    TickerWatch *_tickers = nullptr;
    bool _hovered = false;
    bool _focused = false;
    bool _visible = false;
    bool _resumed = true;
    bool _menuOpen = false;
    bool _animationsEnabled = true;
    bool _reduceMotion = false;
    bool _routeCurrent = true;
    bool _pageActive = true;
    std::optional<QString> _language;
    bool _measureQueued = false;

    QVBoxLayout *_layout;
    QWidget *_content = nullptr;
    QWidget *_frame = nullptr;
    HomeHeroArt *_art = nullptr;
    PIcon *_more = nullptr;
    QWidget *_previous = nullptr;
    QWidget *_next = nullptr;
    QWidget *_overlay = nullptr;
    QString _shownId;
    QPointer<QWidget> _fadeVeil;
};

// The hero's single card at the end of the explore page.
class ExploreSpotlightCard : public QWidget {
    Q_OBJECT

public:
    explicit ExploreSpotlightCard(PlimorContext &context, QWidget *parent = nullptr);
    HomeHero *hero() const { return _hero; }

private:
    HomeHero *_hero;
};

} // namespace plimor
