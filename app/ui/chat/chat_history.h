#pragma once

#include "core/models/message.h"
#include "ui/chat/history_items.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QStackedLayout;
class QTimer;

namespace plimor {

class LazyRows;
class MessageTile;
class PlimorContext;

// The open channel's messages, newest at the bottom, built row by row. It
// follows only the channel, its message revision and the jump target, so
// typing, presence and other channels never touch it; a change touches only
// the rows it concerns (an arrival, an edit, a deletion, a page).
class ChatHistory : public QWidget {
    Q_OBJECT

public:
    // How close to the oldest end starts the next older page.
    static constexpr int olderPageDistance = 40;
    // A jump estimates its way to an unbuilt row this many times at most.
    static constexpr int revealPasses = 8;
    // The list holds rows for the newest messages only, this many at first
    // (more than a tall window and its overscan show of the shortest rows),
    // and this many more each time the reader nears the oldest one listed.
    static constexpr int listedRows = 100;

    // `compact`: beside a voice room, which keeps the conversation when it
    // shows the newest messages again.
    ChatHistory(PlimorContext &context, bool compact = false, QWidget *parent = nullptr);
    ~ChatHistory() override;

    // The reply action of every row; none offers no reply.
    std::function<void(const Message &)> onReply;

    // Leaves a window around a message for the channel's newest page.
    void showLatest();
    // The newest end, after the user's own message went out.
    void showNewest();
    // Brings the message's row into view at 0.35 of the view's height.
    void revealMessage(const QString &messageId, int attempt = 0);
    // The message row under a point in global coordinates.
    MessageTile *messageAt(QPoint globalPosition) const;

    LazyRows *rows() const { return _rows; }
    // A page load started here runs.
    bool historyLoading() const { return _historyLoading; }
    // The list's rows in order, oldest first.
    const QStringList &keys() const { return _list.keys(); }
    // Where the rows the list holds begin among `keys()`: they run from
    // here to the newest, and 0 means every row is listed.
    qsizetype listedFrom() const { return _listedFrom; }
    // The message a row stands for; none for the other rows. `place`, the
    // row's place among keys() when the caller knows it, spares a search
    // for a row the list does not hold.
    std::optional<Message> messageFor(const QString &key, qsizetype place = -1) const;
    // The built row of a message, if it is built now.
    MessageTile *tileFor(const QString &messageId) const;
    // The message rows built now, in the order they were first made.
    QList<MessageTile *> builtTiles() const;

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

Q_SIGNALS:
    // A message row was built (first shown, or built again after it
    // scrolled away or changed): whatever marks rows can mark it.
    void tileBuilt(MessageTile *tile);

private:
    void refresh();
    void showEmpty(bool browsing);
    // What the list held before a change: every row, or the rows from the
    // message `oldest` on; nothing for another channel or form.
    struct Listed {
        bool every = false;
        QString oldest;
    };
    // Every row made from the whole list, rows kept by key; the rows listed
    // before stay listed.
    void applyRows(const QList<Message> &messages, HistoryInputs inputs, const Listed &listed);
    // Only the rows a change of a few messages touched; `before` holds the
    // keys before it while older rows are unlisted.
    void applyChange(const HistoryItemList::Change &change, const QStringList &before);
    // Lists the rows from `first` of keys() on, if they are not listed yet.
    void listFrom(qsizetype first);
    // Lists older rows once the reader comes within a view and its
    // overscan of the oldest row listed; checked after the turn.
    void queueListingCheck();
    void listOlderIfNear();
    // A row's place among keys(); -1 for a row the list does not hold.
    qsizetype listedPlace(const QString &key) const;
    // What a row shows: a built row whose revision differs is built again.
    quint64 rowRevision(const QString &key) const;
    void rebuildIfStale(const QString &key);
    QWidget *buildRow(const QString &key);
    QWidget *buildMessageRow(const HistoryItem &item);
    QWidget *buildNewerBar();
    void loadOlder();
    void loadNewer();
    void setHistoryLoading(bool loading);
    // Read once seen: the newest end shown in the active window.
    void acknowledgeIfShown();

    PlimorContext &_context;
    bool _compact;
    QStackedLayout *_stack;
    LazyRows *_rows;
    QPointer<QWidget> _empty;
    HistoryEntrances _entrances;
    HistoryItemList _list;
    qsizetype _listedFrom = 0;
    bool _listingCheckQueued = false;
    // The revision each row was last built with.
    QHash<QString, quint64> _builtRevisions;
    // The state's message revision and language the rows were made at.
    qint64 _shownRevision = 0;
    qint64 _shownLanguage = 0;
    // Built message rows in the order they were first made.
    QHash<QString, QPointer<MessageTile>> _tiles;
    QStringList _tileOrder;
    QString _shownChannelId;
    bool _shownBrowsing = false;
    std::optional<QString> _handledJumpId;
    bool _historyLoading = false;
    // Layout and scrolling settle before the list reads where it stands.
    QTimer *_readCheck;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
