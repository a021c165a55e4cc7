#pragma once

#include "core/models/message.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace plimor {

class LazyRows;
class MessageTile;
class PIcon;
class PlimorContext;
class ThreadConversation;

// The reply field of a thread: plain text, 1 to 4 lines high. Beside the
// conversation Enter sends and Shift+Enter breaks the line; on the full page
// Enter is an ordinary key.
class ThreadComposerField : public QPlainTextEdit {
    Q_OBJECT

public:
    static constexpr int maximumLines = 4;

    ThreadComposerField(PlimorContext &context, bool sendsOnEnter, QWidget *parent = nullptr);

    bool sendsOnEnter() const { return _sendsOnEnter; }
    // Enter without Shift, when the field sends on Enter; the key is consumed.
    std::function<void()> onSend;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    void fitHeight();
    void applyAppearance();

    PlimorContext &_context;
    bool _sendsOnEnter;
};

// The open thread of a root message: the root, its replies paged in both
// directions and a reply composer. Beside a conversation it carries a header
// that closes the thread; as a full page the page's own bar does. It follows
// only the active thread of its root, the send rights, the language and the
// member list; a reply row is keyed by its message id, so an arrival or an
// edit touches only its own row.
class ThreadPane : public QWidget {
    Q_OBJECT

public:
    static constexpr const char *rootKey = "thread-root";
    static constexpr const char *olderKey = "thread-older";
    static constexpr const char *newerKey = "thread-newer";

    ThreadPane(PlimorContext &context, QString rootId, bool fullScreen, QWidget *parent = nullptr);
    ~ThreadPane() override;

    const QString &rootId() const { return _rootId; }
    bool fullScreen() const { return _fullScreen; }
    // A thread of this root is active.
    bool showsThread() const { return bool(_thread); }
    bool sending() const { return _sending; }
    const std::optional<Message> &replyTarget() const { return _replyTarget; }
    void setReplyTarget(std::optional<Message> reply);

    LazyRows *rows() const { return _rows; }
    // The row keys in order: the root, the paging row, the replies and the
    // newer row when there is one.
    const QStringList &keys() const { return _keys; }
    // The built row of a message, if it is built now.
    MessageTile *tileFor(const QString &messageId) const;
    // Null while the composer is hidden.
    ThreadComposerField *composer() const;
    PIcon *sendButton() const { return _send; }

    // Sends the composer's text as a reply in this thread.
    void send();

private:
    void refresh();
    void refreshComposer();
    void buildComposer();
    QWidget *buildRow(const QString &key);
    QWidget *buildPagingRow();
    QWidget *buildNewerRow();
    void centreOnFocus();
    void sendFinished(bool sent, bool hadFocus);

    friend QCoro::Task<> threadPaneSend(QPointer<ThreadPane> pane, PlimorContext *context, QString text,
                                        std::optional<QString> replyTo, QString rootId, bool hadFocus);

    PlimorContext &_context;
    const QString _rootId;
    const bool _fullScreen;
    std::shared_ptr<ThreadConversation> _thread;
    QStringList _keys;
    QHash<QString, Message> _messages;
    QHash<QString, QPointer<MessageTile>> _tiles;
    std::optional<Message> _replyTarget;
    bool _sending = false;
    // The list opened at its focused reply once.
    bool _centred = false;

    QLabel *_empty;
    QWidget *_header;
    QLabel *_title;
    LazyRows *_rows;
    QLabel *_closed;
    QWidget *_composerBox;
    QWidget *_replyLine;
    QLabel *_replyLabel;
    ThreadComposerField *_field;
    PIcon *_send;
};

// The full page a thread opens as in the narrow layout: a bar with the way
// back and the thread's title over the pane. Escape and a drag from the left
// edge go back too.
class ThreadPage : public QWidget {
    Q_OBJECT

public:
    ThreadPage(PlimorContext &context, Message root, QWidget *parent = nullptr);
    ~ThreadPage() override;

    ThreadPane *pane() const { return _pane; }
    // Closes the page (and what it slid in with).
    void back();

Q_SIGNALS:
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    PlimorContext &_context;
    ThreadPane *_pane;
    bool _closed = false;
};

// Carries the page's end to its waiter, which may outlive the page.
class ThreadPageRelay : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void closed();
};

// Pushes the full page of `root`'s thread over the window of `from` and
// completes when it is closed.
QCoro::Task<> showThreadPage(QPointer<QWidget> from, PlimorContext *context, Message root);

} // namespace plimor
