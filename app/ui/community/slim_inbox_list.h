#pragma once

#include "core/json/json.h"
#include "core/models/inbox_entry.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

class QVBoxLayout;
class QVariantAnimation;

namespace plimor {

class PlimorContext;

// The day a group of inbox rows stands under: "today", "yesterday" (the
// calendar day before, also over a month or year end), else the date. A day
// to come has no word of its own.
QString inboxDayLabel(const PlimorContext &context, const QDate &day, const QDate &today);
// How long ago `time` was, in whole units of elapsed time; a time still to
// come reads as just now.
QString inboxRelativeTime(const PlimorContext &context, const QDateTime &time, const QDateTime &now);
// The second line of a row: the message text on one line, or what hides or
// stands in for it.
QString inboxPreview(const PlimorContext &context, const InboxEntry &entry, bool streamer, const QList<Channel> &dms);
// The first line of a row: who wrote, and where: "#" and the channel in a
// server, a group conversation's name, nothing more in a direct one.
QString inboxTitle(const InboxEntry &entry);

// One message of the inbox. It can be swiped either way, by a drag or by a
// sideways scroll: towards the end it marks the channel read, towards the
// start it mutes the channel. The row always returns to its place once the
// action has finished, whatever the outcome.
class SlimInboxRow : public QWidget {
    Q_OBJECT

public:
    using Changed = std::function<void()>;
    using Open = std::function<QCoro::Task<>(Message)>;

    // How far a swipe must go, as a share of the row's width, to act.
    static constexpr qreal swipeThreshold = 0.3;

    SlimInboxRow(PlimorContext &context, InboxEntry entry, Changed changed, Open open, QDateTime now,
                 QWidget *parent = nullptr);

    const InboxEntry &entry() const { return _entry; }
    QString relativeTime(const PlimorContext &context) const;
    const QString &preview() const { return _preview; }

    // Each runs through `perform`: a failure shows its toast and skips the
    // changed callback.
    QCoro::Task<> markRead(PlimorContext *context);
    QCoro::Task<> mute(PlimorContext *context);
    QCoro::Task<> deleteReminder(PlimorContext *context);

    // How far the row is pushed aside now (positive towards the right).
    qreal swipeOffset() const { return _offset; }
    // Whether a swipe's action is still running.
    bool swipeBusy() const { return _busy; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void build();
    void placeButtons();
    void setOffset(qreal offset);
    void release();
    void settle();
    bool towardsEnd(qreal offset) const;
    static QCoro::Task<> runSwipe(QPointer<SlimInboxRow> self, PlimorContext *context, bool read);

    PlimorContext &_context;
    InboxEntry _entry;
    Changed _changed;
    Open _open;
    QDateTime _now;
    QString _preview;
    QWidget *_content = nullptr;
    QWidget *_wideButtons = nullptr;
    qreal _offset = 0;
    bool _busy = false;
    bool _pressed = false;
    bool _dragging = false;
    QPointF _pressAt;
    QTimer _wheelEnd;
    QVariantAnimation *_return = nullptr;
};

// The inbox reply of one tab as a compact list: rows grouped under headers
// of conversation and day, or the empty state. It does not scroll by itself:
// the inbox page holds it in its own scrolling view.
class SlimInboxList : public QWidget {
    Q_OBJECT

public:
    SlimInboxList(PlimorContext &context, Json reply, QString tab, SlimInboxRow::Changed changed,
                  SlimInboxRow::Open open, QWidget *parent = nullptr);

    // The header texts in order, as built.
    const QStringList &headers() const { return _headers; }
    const QList<InboxEntry> &entries() const { return _entries; }

private:
    QList<InboxEntry> _entries;
    QStringList _headers;
};

} // namespace plimor
