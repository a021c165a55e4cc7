#pragma once

#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace plimor {

class AsyncContent;
class PIcon;
class PlimorContext;

// Opens one ticket's conversation in the standard dialog; completes when it
// closes.
QCoro::Task<> ticketConversation(QPointer<QWidget> context, PlimorContext *plimor, JsonMap ticket);

// One support ticket's messages and a reply composer. The dialog belongs to
// the account and session that opened it: after a switch it shows nothing
// and sends nothing.
class TicketConversation : public QWidget {
    Q_OBJECT

public:
    static constexpr qint64 attachmentLimit = 5'242'880;

    struct PendingFile {
        QString name;
        QByteArray bytes;
    };

    TicketConversation(PlimorContext &context, JsonMap ticket, std::function<void()> close = {},
                       QWidget *parent = nullptr);

    QPlainTextEdit *replyField() const { return _reply; }
    const std::optional<PendingFile> &pending() const { return _pending; }
    bool sending() const { return _sending; }
    int reloadCounter() const { return _reload; }
    bool ownerSignedIn() const;

    QCoro::Task<> send();
    QCoro::Task<> pickMedia(QPointer<QWidget> anchor);
    QCoro::Task<> attach();
    // A file read from disk (at most the limit and one byte more), cleaned
    // when it is a picture; a picture that cannot be cleaned is refused.
    QCoro::Task<> attachFile(QString path);

private:
    using Owner = std::pair<QString, std::optional<QString>>;
    Owner signedInPair() const;
    void rebuild();
    void reloadMessages();
    void showPending();
    void setSending(bool sending);

    PlimorContext &_context;
    JsonMap _ticket;
    std::function<void()> _close;
    Owner _owner;
    std::optional<PendingFile> _pending;
    bool _sending = false;
    int _reload = 0;
    QWidget *_content = nullptr;
    QWidget *_messagesHost = nullptr;
    QPointer<QWidget> _messages;
    QWidget *_chipHost = nullptr;
    QPlainTextEdit *_reply = nullptr;
    QList<QWidget *> _composer;
};

} // namespace plimor
