#pragma once

#include "core/async/clock.h"
#include "core/json/json.h"
#include "core/models/chat_attention.h"
#include "core/models/message.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace plimor {

class PButton;
class PField;
class PlimorContext;
class PlimorState;
class ToggleRow;

// The content as a line standing for the announcement: a leading
// "@everyone" goes, and every spoiler becomes one ellipsis.
QString announcementPreviewText(const QString &content);
// The preview the strip and its list show. While streamer mode is on, an
// announcement in a channel outside any server shows only the word for it.
QString announcementPreview(const PlimorContext &context, const Message &message);
// True while previews in the open channel hide their content.
bool announcementContentHidden(PlimorState *state);

// How long to wait before asking again about a pending decision: the
// service's hint, 30 seconds without one, kept between a second and a week.
qint64 attentionRefreshSeconds(const ChatAttention &attention);
// Nothing to wait for: no decision pending, or none to open.
bool attentionNeedsRefresh(const ChatAttention *attention);

// Above the conversation of one channel: the banner of the decisions waiting
// for the user and the current announcement. Takes no room while the
// channel has no attention record. While a decision waits it asks the
// service again when the record says the state may have changed.
class ChatAttentionStrip : public QWidget {
    Q_OBJECT

public:
    static constexpr qint64 retrySeconds = 30;
    static constexpr qint64 longestWaitSeconds = 604800;

    ChatAttentionStrip(PlimorContext &context, QString channelId, QWidget *parent = nullptr);

    const QString &channelId() const { return _channelId; }
    // The delay of the pending refresh, if one is set.
    std::optional<qint64> refreshSeconds() const { return _timer.isActive() ? _delay : std::optional<qint64>(); }

private:
    void rebuild();
    void refreshAtExpiry(const std::shared_ptr<const ChatAttention> &record);
    void arm(qint64 seconds, const std::shared_ptr<const ChatAttention> &record);
    void showAnnouncements(QWidget *button);
    static QCoro::Task<> reloadWhenDue(QPointer<ChatAttentionStrip> strip, PlimorState *state,
                                       std::shared_ptr<const ChatAttention> record);

    PlimorContext &_context;
    QString _channelId;
    std::shared_ptr<const ChatAttention> _seen;
    TimerHandle _timer;
    std::optional<qint64> _delay;
    QWidget *_body = nullptr;
};

// Publishes one announcement; completes once the service stored it.
using AnnouncementSubmit = std::function<QCoro::Task<>(JsonMap body)>;

// The announcement form: the text, whether to pin it and whether to notify
// everyone. A failed publish stays in the form with its inputs and shows why;
// a retry sends the nonce of the first attempt, so the service can tell it
// is the same announcement.
class AnnouncementEditor : public QWidget {
    Q_OBJECT

public:
    static constexpr int maxLength = 1900;

    AnnouncementEditor(PlimorContext &context, AnnouncementSubmit submit, bool mayMentionEveryone,
                       QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);
    bool pinned() const { return _pinned; }
    bool mentionEveryone() const { return _mentionEveryone; }
    bool busy() const { return _busy; }
    QString errorText() const;
    // Empty until the first publish.
    const QString &nonce() const { return _nonce; }
    bool canPublish() const;

    PField *field() const { return _field; }
    ToggleRow *pinSwitch() const { return _pinSwitch; }
    ToggleRow *mentionSwitch() const { return _mentionSwitch; }
    PButton *publishButton() const { return _publish; }

    void submit();

    // Tall enough for the panel's width: the switches and button wrap.
    QSize sizeHint() const override;

private:
    void refresh();
    static QCoro::Task<> publish(QPointer<AnnouncementEditor> editor, PlimorContext *context, AnnouncementSubmit submit,
                                 JsonMap body);

    PlimorContext &_context;
    AnnouncementSubmit _submit;
    bool _mayMentionEveryone;
    bool _pinned = true;
    bool _mentionEveryone = false;
    bool _busy = false;
    QString _nonce;
    PField *_field = nullptr;
    QLabel *_counter = nullptr;
    ToggleRow *_pinSwitch = nullptr;
    ToggleRow *_mentionSwitch = nullptr;
    QLabel *_error = nullptr;
    PButton *_publish = nullptr;
};

// Opens the announcement form for the open channel; completes when the
// panel closes. A publish after the user moved to another channel sends
// nothing and fails in the form.
QCoro::Task<> showAnnouncementEditor(QPointer<QWidget> context, PlimorContext *plimor,
                                     std::optional<QRectF> anchor = std::nullopt);

// The line under a message carrying an announcement: how many read it, and
// the button that marks it read.
class AnnouncementReceipt : public QWidget {
    Q_OBJECT

public:
    AnnouncementReceipt(PlimorContext &context, Message message, QWidget *parent = nullptr);

    QString countText() const;
    PButton *button() const { return _button; }

private:
    void rebuild();

    PlimorContext &_context;
    Message _message;
    QWidget *_body = nullptr;
    QLabel *_count = nullptr;
    PButton *_button = nullptr;
};

} // namespace plimor
