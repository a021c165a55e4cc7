#pragma once

#include "core/async/clock.h"
#include "core/models/message.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace plimor {

class ClockTween;
class PlimorContext;

// The whole percent of `votes` among `total` voters, halves away from zero;
// 0 without voters. Measured against voters, so a multiple-choice poll may
// add up to more than 100.
int pollPercent(qint64 votes, qint64 total);
// "communityMinutes" (1 to 60), "communityOneHour" or "communityHours" for
// the time left until `expires`.
QString pollRemainingText(const PlimorContext &context, const QDateTime &expires, const QDateTime &now);

// One option of a poll: its share as a bar along the row's foot over a wash
// behind the label, the result text beside or under it. The row is one node
// for assistive technology.
class PollChoice : public QWidget {
    Q_OBJECT

public:
    PollChoice(PlimorContext &context, QString label, qint64 votes, qint64 total, bool selected,
               std::function<void()> onTap, QWidget *parent = nullptr);

    const QString &label() const { return _label; }
    bool selected() const { return _selected; }
    bool tappable() const { return bool(_onTap); }
    qreal fraction() const;
    // The share the bar shows now: on its way from an earlier share while
    // it moves.
    qreal shownFraction() const { return _shown; }
    bool moving() const;
    // Moves the bar from `previous` to the row's share, unless animations
    // are off.
    void animateFrom(qreal previous);
    QString resultText() const;
    QString accessibleResult() const;
    // Where the bar of the shown share is painted (empty at no share).
    QRectF barRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool oneLine(int width) const;
    QRectF rowRect() const;

    PlimorContext &_context;
    QString _label;
    qint64 _votes;
    qint64 _total;
    bool _selected;
    std::function<void()> _onTap;
    qreal _shown;
    ClockTween *_tween = nullptr;
};

// The poll under a poll message: its options, the votes and the time left,
// and the author's early end. It follows only the message's poll and the
// signed-in user, and while the poll is open it refreshes every 15 seconds.
class MessagePollCard : public QWidget {
    Q_OBJECT

public:
    MessagePollCard(PlimorContext &context, Message message, QWidget *parent = nullptr);
    ~MessagePollCard() override;

    bool busy() const { return _busy; }
    bool clockRunning() const { return _clock.isActive(); }
    int rebuilds() const { return _rebuilds; }
    QList<PollChoice *> choices() const;

    // Gives the card another message; the timer starts again when needed.
    void setMessage(Message message);
    // Replaces the user's vote by `options`, or ends the poll without them.
    // Ignored while a request runs.
    void change(std::optional<QList<qint64>> options);
    void toggle(qint64 index);

private:
    void startClock();
    void tick();
    // The line of votes and time left that the card shows at `now`.
    QString summaryAt(const MessagePoll &poll, const QDateTime &now) const;
    void showVoters(QPointer<QWidget> from);
    void rebuild();
    static QCoro::Task<> run(QPointer<MessagePollCard> self, std::optional<QList<qint64>> options);

    PlimorContext &_context;
    Message _message;
    QVBoxLayout *_column;
    QWidget *_body = nullptr;
    TimerHandle _clock;
    bool _busy = false;
    int _rebuilds = 0;
    // The message whose bars are on screen, and the summary they show.
    QString _shownFor;
    QString _shownSummary;
};

} // namespace plimor
