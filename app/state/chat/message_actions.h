#pragma once

#include "core/async/async.h"
#include "core/json/json.h"
#include "core/models/message.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace plimor {

class ApiError;
class PlimorState;

// What views write into a conversation and how they page it: sending, the
// actions of a message's menu, older and newer pages, and the scopes the
// composer and the forum compare before they apply their own follow-up.
// Every reply is checked against the signed-in user and the generations of
// the state before it touches a cache.
class MessageActions {
public:
    // The composer's scope: compared as a whole after a send or upload.
    struct ComposerScope {
        QString userId;
        // The session family, or the access token before there is one.
        std::optional<QString> session;
        QString channelId;
        qint64 access = 0;
        qint64 selection = 0;
        qint64 drafts = 0;
        bool operator==(const ComposerScope &) const = default;
    };
    struct ForumScope {
        QString userId;
        std::optional<QString> sessionFamily;
        qint64 access = 0;
        bool operator==(const ForumScope &) const = default;
    };
    struct SendOptions {
        QList<QString> attachments;
        std::optional<QString> nonce;
        std::optional<QString> threadRootId;
        std::optional<QString> libraryId;
        std::optional<QString> libraryKind;
        std::optional<QString> expectedUserId;
    };
    // The text of an edit or a reaction, or the time of a reminder.
    using ActionValue = std::variant<std::monostate, QString, QDateTime>;

    // The thread pane comes with an area of its own; until then a thread
    // is never open.
    struct Hooks {
        std::function<std::optional<Message>()> activeThreadRoot;
        std::function<void(const Message &)> upsertThreadReply;
        std::function<void()> closeThread;
        std::function<void(const QString &)> removeThreadReply;
    };

    static constexpr int pageSize = 50;

    explicit MessageActions(PlimorState &hub);
    ~MessageActions();

    Hooks hooks;

    // Fails with one of the `unsent` codes below, its text in the error's
    // message, when it sends nothing: the thread is no longer the one open,
    // no conversation is, or the right to send has gone.
    QCoro::Task<> sendMessage(QString content, std::optional<QString> replyTo = std::nullopt,
                              SendOptions options = SendOptions());
    static inline const QString unsentThreadClosed = QStringLiteral("threadReplyNotSent");
    static inline const QString unsentNoConversation = QStringLiteral("messageNoConversation");
    static inline const QString unsentNoPermission = QStringLiteral("noPermission");
    static bool unsent(const QString &code)
    {
        return code == unsentThreadClosed || code == unsentNoConversation || code == unsentNoPermission;
    }
    // `action` is one of "delete", "edit", "pin", "favorite", "reaction"
    // (adds the viewer's reaction `value`), "removeReaction" (takes it back)
    // and "remind".
    QCoro::Task<> messageAction(Message message, QString action, ActionValue value = ActionValue());
    QCoro::Task<> history(bool newer = false);

    // The open channel's list: the window's own messages while one is
    // browsed (thread replies left out), else the cached list.
    QList<Message> messages() const;
    qint64 messageRevision() const;
    qint64 channelRevision() const;
    bool hasNewerContext() const;
    ComposerScope chatComposerScope() const;
    std::optional<ForumScope> forumAccessScope(const QString &channelId) const;

private:
    QCoro::Task<> failedSend(ApiError error, QString channelId, bool direct, QString userId, qint64 access);
    void markDmBlocked(const QString &channelId, const QString &code);

    PlimorState &_hub;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
