#pragma once

#include "core/async/async.h"
#include "core/json/json.h"
#include "core/models/channel.h"
#include "core/models/guild.h"
#include "core/models/message.h"
#include "core/models/message_context_window.h"
#include "core/models/session_text_drafts.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

class PlimorState;

// The open channel's conversation: selection with its access check, the
// message cache per channel and its stored copy, the latest page merged with
// what arrived meanwhile, the window around a message, and the guards that
// drop every reply that comes after the user moved on.
class ChatState {
    // The changes of one channel's list, each under the revision it raised.
    struct ChangeJournal {
        // The list's revision, kept here so that a change looks the channel
        // up once.
        qint64 revision = 0;
        // Every change after this revision is listed.
        qint64 complete = 0;
        // Made empty without a block of its own: most channels a session
        // hears of never have their list read.
        QList<std::pair<qint64, QString>> entries;
    };
    // What the state keeps of one channel, in one place: an event looks its
    // channel up once for all of it.
    struct ChannelBook {
        // The cached messages, oldest first, when `cached`: a channel may
        // hold an empty cache entry, which is not the same as none.
        QList<Message> messages;
        bool cached = false;
        // The ids the cache entry holds with their times, so that a message
        // is found without walking the whole list.
        QHash<QString, qint64> ids;
        // The messages deleted while signed in.
        QSet<QString> deleted;
        ChangeJournal journal;
        qint64 revision = 0;
    };

public:
    // Channel id to its messages, oldest first: the channels that have a
    // cache entry, read from their records.
    class MessageCache {
    public:
        class const_iterator {
        public:
            const QString &key() const { return _at.key(); }
            const QList<Message> &value() const { return _at->messages; }
            const QList<Message> &operator*() const { return _at->messages; }
            const_iterator &operator++()
            {
                ++_at;
                skipUncached();
                return *this;
            }
            bool operator==(const const_iterator &other) const { return _at == other._at; }
            bool operator!=(const const_iterator &other) const { return _at != other._at; }

        private:
            friend class MessageCache;
            using Books = QHash<QString, ChannelBook>;
            const_iterator(Books::const_iterator at, Books::const_iterator end) : _at(at), _end(end) { skipUncached(); }
            void skipUncached()
            {
                while (_at != _end && !_at->cached)
                    ++_at;
            }
            Books::const_iterator _at;
            Books::const_iterator _end;
        };

        bool contains(const QString &channelId) const;
        QList<Message> value(const QString &channelId) const;
        bool isEmpty() const { return cbegin() == cend(); }
        const_iterator cbegin() const { return const_iterator(_books.cbegin(), _books.cend()); }
        const_iterator cend() const { return const_iterator(_books.cend(), _books.cend()); }
        const_iterator begin() const { return cbegin(); }
        const_iterator end() const { return cend(); }

    private:
        friend class ChatState;
        explicit MessageCache(const QHash<QString, ChannelBook> &books) : _books(books) {}
        const QHash<QString, ChannelBook> &_books;
    };

    // Stored copies are written at most once per channel in this time, so a
    // busy channel does not rewrite its copy on every message.
    static constexpr Milliseconds storedHistoryInterval{2000};
    static constexpr int storedHistoryLimit = 50;
    // A reaction event carries no count. One heard while a page of its
    // channel is on its way, or within the settle time after a page brought
    // its message, may already be in the page's count or be undone by it:
    // the messages concerned are read again once the channel's reactions
    // have been quiet for the re-read delay (a burst that never goes quiet
    // is read again after the longest wait).
    static constexpr Milliseconds reactionSettleTime{10000};
    static constexpr Milliseconds reactionRereadDelay{1500};
    static constexpr Milliseconds reactionRereadLongest{6000};

    // Operations of areas built after this one; left empty they are skipped.
    struct Hooks {
        std::function<QCoro::Task<>(QString guildId)> openGuildPreview;
    };

    explicit ChatState(PlimorState &hub);
    ~ChatState();

    Hooks hooks;

    // Channel id to its messages, oldest first.
    const MessageCache &messageCache() const { return _messageCache; }
    const QList<Message> messages(const QString &channelId) const { return _messageCache.value(channelId); }
    qint64 messageRevision(const QString &channelId) const;
    // The ids whose messages came, changed or went in a channel's list since
    // `revision`; none when that is not known (a reload, or a revision older
    // than what is remembered): the whole list is to be read again.
    std::optional<QSet<QString>> messageChangesSince(const QString &channelId, qint64 revision) const;
    // Where a message stands in a channel's cached list; -1 when it is not
    // held.
    qsizetype messageIndex(const QString &channelId, const QString &messageId) const;
    // The channel's cached copy of a message, if it holds one.
    std::optional<Message> heldMessage(const QString &channelId, const QString &messageId) const;
    qint64 channelRevision(const QString &channelId) const;
    const QSet<QString> &serverMessageIds() const { return _serverMessageIds; }
    const QSet<QString> &historyDenied() const { return _historyDenied; }
    QSet<QString> &historyExhausted() { return _historyExhausted; }
    const std::optional<MessageContextWindow> &messageContext() const { return _messageContext; }
    const std::optional<QString> &messageContextTarget() const { return _messageContextTarget; }
    bool loadingMessageContext() const { return _loadingMessageContext; }
    void setLoadingMessageContext(bool loading) { _loadingMessageContext = loading; }
    const std::optional<QString> &jumpMessageId() const { return _jumpMessageId; }
    void setJumpMessageId(std::optional<QString> id) { _jumpMessageId = std::move(id); }
    void _rememberServerMessage(const QString &id) { _serverMessageIds.insert(id); }
    qint64 channelLoadGeneration() const { return _channelLoadGeneration; }
    // Raised whenever the window is replaced or closed, so a page fetched
    // for one window never lands in the next.
    qint64 contextGeneration() const { return _contextGeneration; }
    bool browsingMessageContext() const;
    // The composer's unsent texts. They belong to one account and session:
    // `clearSignedOut` and a change of session forget them, and the
    // generation they then raise is part of the composer's scope.
    SessionTextDrafts &textDrafts() { return _textDrafts; }
    const SessionTextDrafts &textDrafts() const { return _textDrafts; }

    QCoro::Task<> selectChannel(Channel channel, std::optional<QString> aroundMessageId = std::nullopt,
                                bool previewVoice = true, bool stayInChat = false);
    QCoro::Task<MessageContextWindow> _fetchMessageContext(QString channelId, QString messageId,
                                                           std::optional<QString> direction = std::nullopt);
    QCoro::Task<> _discardChannelHistory(QString channelId);
    // Reads the newest page of a channel held in the cache again and merges
    // it as a selection does: what a new gateway session did not replay
    // (sent, edited or deleted meanwhile) shows. Nothing when a selection
    // or a change of session came first.
    QCoro::Task<> catchUp(QString channelId);
    // Writes the stored copy now.
    QCoro::Task<> _cache(QString channelId);
    // Writes it once the interval is over; calls meanwhile join that write.
    void _scheduleCache(const QString &channelId);
    bool storedCopyPending(const QString &channelId) const { return _pendingCopies.contains(channelId); }
    static bool _sameJson(const Json &a, const Json &b);
    void _rememberChannel(const Channel &channel);
    QHash<QString, QString> _lastChannels() const;
    // The channel the user may read, from the servers and then the
    // conversations; none outside a full session.
    std::optional<Channel> _readableChannel(const QString &channelId) const;
    QCoro::Task<> loadGuildEvents(Guild guild);

    // Inserts or replaces a message wherever it is shown.
    void _upsert(const Message &message);
    // The same for a change to a message (an edit, a reaction) that may
    // have left the channel's cache, or been deleted; false when the message
    // stays out of the cache.
    bool _upsertChange(const Message &message);
    // While the handle lives, a page of the channel is on its way: a change
    // to a message the channel does not hold yet is kept for it, since the
    // page was read before the change.
    std::shared_ptr<void> _pageOnItsWay(const QString &channelId);
    // Something in the channel's messages changed, unknown what.
    void _messageChanged(const QString &channelId);
    // These messages came, changed or went.
    void _messageChanged(const QString &channelId, const QStringList &ids);
    // This one message came, changed or went: what nearly every event says,
    // without a list made for it.
    void _messageChanged(const QString &channelId, const QString &id);
    void _channelChanged(const QString &channelId);
    void _clearMessageContext();
    // Read positions compare as integers of any length.
    static bool _atOrBefore(const QString &a, const QString &b);
    // Removes a message from the cache, the window and the jump target.
    void removeMessage(const QString &channelId, const QString &messageId);
    // Merges a page of older messages by id and keeps the list in time order.
    void mergeOlderPage(const QString &channelId, const QList<Message> &page);
    // Adds a page to the open window.
    void extendMessageContext(const JsonMap &reply, bool newer);
    // Replaces the library object of the messages that carry it.
    void updateLibraryItem(const JsonMap &data);
    // Applies a reaction event; false when the message is not held.
    bool applyReaction(const QString &type, const JsonMap &data);

    void clearSignedOut();

private:
    struct PendingCopy {
        QString userId;
        std::shared_ptr<TimerHandle> timer;
    };
    // The messages of one channel whose reactions are to be read again.
    struct ReactionReread {
        QString userId;
        QSet<QString> ids;
        qint64 firstHeard = 0;
        // A page of the channel was on its way when the delay ended: the
        // re-read waits for it, or the page would put its older counts back.
        bool waitsForPage = false;
        std::shared_ptr<TimerHandle> timer;
    };
    // When a page last brought a message, and which landing that was.
    struct Landing {
        qint64 serial = 0;
        qint64 at = 0;
    };
    struct ChannelLandings {
        qint64 newest = 0;
        QHash<QString, Landing> messages;
    };
    // Enough for a page and a frame's worth of events; a view further behind
    // reads the whole list.
    static constexpr qsizetype changeJournalLimit = 128;
    static void trimJournal(ChangeJournal &journal);
    static void journalChange(ChangeJournal &journal, const QString &id);
    // The rest of `_upsert`, once the message is known to belong in the
    // channel's list and the channel has been looked up.
    void upsertInChannel(ChannelBook &book, const QString &channelId, const QString &id, const Message &message);
    // The channel's record with a cache entry, made empty when it had none.
    ChannelBook &cacheEntry(const QString &channelId);
    QHash<QString, qint64> heldIds(const QString &channelId) const;
    QSet<QString> deletedIds(const QString &channelId) const;
    struct Selection {
        QString userId;
        qint64 access = 0;
        qint64 navigation = 0;
        qint64 load = 0;
        QString channelId;
    };
    bool current(const Selection &selection) const;
    // The cache of a channel becomes this page and whatever it held newer;
    // false when that changed nothing.
    bool replaceWithNewestPage(const QString &channelId, const QList<Message> &fetched,
                               const QHash<QString, qint64> &heldAtRequest);
    QCoro::Task<> jump(Channel channel, QString aroundMessageId, Selection selection);
    void restoreStoredCopy(const QString &channelId);
    void writeStoredCopy(const QString &userId, const QString &channelId);
    QString storedKey(const QString &userId, const QString &channelId) const;
    void dropCacheEntry(const QString &channelId);
    // Where a held message is, from the time it was cached with; -1 when
    // the list does not hold it.
    static qsizetype position(const QList<Message> &list, const QString &id, qint64 key);
    // The page's copy of a message, or a change heard while the page was on
    // its way when that carries a later edit.
    const Message &laterThanPage(const QString &channelId, const Message &fetched) const;
    // A page (or a window, or a re-read) of the channel brought these
    // messages just now.
    void pageLanded(const QString &channelId, const QStringList &ids);
    void pageLanded(const QString &channelId, const QList<Message> &messages);
    // Whether a reaction event for the message may already be counted by a
    // page, or be undone by one.
    bool mayHaveCrossedPage(const QString &channelId, const QString &messageId) const;
    void scheduleReactionReread(const QString &channelId, const QString &messageId);
    void startReactionReread(const QString &channelId, Milliseconds delay);
    QCoro::Task<> rereadReactions(QString channelId);
    // Puts the service's reactions on every copy of a message; false when
    // they were already shown.
    bool replaceReactions(const QString &channelId, const QString &messageId, const JsonList &reactions);

    PlimorState &_hub;
    QHash<QString, ChannelBook> _books;
    const MessageCache _messageCache{_books};
    QSet<QString> _serverMessageIds;
    // Per channel, the pages on their way and the changes heard meanwhile to
    // messages the channel did not hold.
    struct PagesOnTheirWay {
        int pages = 0;
        QHash<QString, Message> changes;
    };
    QHash<QString, PagesOnTheirWay> _pagesOnTheirWay;
    // Per channel, the messages pages brought within the settle time.
    QHash<QString, ChannelLandings> _pageLandings;
    qint64 _landingSerial = 0;
    QHash<QString, ReactionReread> _reactionRereads;
    // Raised by a sign-out: a page of the session before it no longer counts.
    qint64 _pageGeneration = 0;
    QSet<QString> _historyDenied;
    QSet<QString> _historyExhausted;
    std::optional<MessageContextWindow> _messageContext;
    std::optional<QString> _messageContextTarget;
    bool _loadingMessageContext = false;
    std::optional<QString> _jumpMessageId;
    qint64 _channelLoadGeneration = 0;
    qint64 _contextGeneration = 0;
    QHash<QString, PendingCopy> _pendingCopies;
    SessionTextDrafts _textDrafts;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
