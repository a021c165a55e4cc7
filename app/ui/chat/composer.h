#pragma once

#include "core/json/json.h"
#include "core/models/message.h"
#include "ui/chat/composer_suggestions.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace plimor {

class ComposerAttachmentRows;
class ComposerAttachments;
class ComposerField;
class ChatTypingIndicator;
class DmPrivacyNotice;
class PButton;
class PIcon;
class PlimorContext;
class VoiceNoteButton;

// Where the composer stands, as the conversation around it knows it.
struct ComposerPlacement {
    // Inside a voice room's side chat panel.
    bool inVoicePanel = false;
    // A desktop column narrower than 400 logical pixels.
    bool narrow = false;
};

// The bottom of a conversation: the banner of a failed send, the reply bar,
// the completions, the composer row and the typing line; the DM privacy
// notice in place of the row while the conversation takes no messages.
// One composer belongs to one (user, drafts generation, channel): the
// conversation makes a new one when any of them changes, so the draft keys
// are taken once, at construction.
class Composer : public QWidget {
    Q_OBJECT

public:
    // The DM refusals after which the conversation shows its privacy notice
    // instead of a failed-send banner.
    static bool isDmPrivacyRefusal(const QString &code);

    Composer(PlimorContext &context, ComposerPlacement placement = {}, QWidget *parent = nullptr);
    ~Composer() override;

    const ComposerPlacement &placement() const { return _placement; }
    void setPlacement(ComposerPlacement placement);

    QString text() const;
    ComposerField *field() const { return _field; }

    // Sends what the composer holds. `photoCaption` stands for the text and
    // marks a send from the photo editor. Fails as the send failed.
    QCoro::Task<> send(std::optional<QString> photoCaption = std::nullopt);
    // Sends one draft record: from `send`, a retry of the failed draft, a
    // library item or a voice note. False when it did not run: another send
    // holds the composer, or a photo-editor draft outlived its composer.
    QCoro::Task<bool> submitDraft(JsonMap draft);

    QList<ComposerSuggestion> suggestions() const;
    void useSuggestion(const QString &value);
    void useSuggestionOrAppend(const QString &value);

    const std::optional<Message> &replyTo() const { return _replyTo; }
    // A tile's reply action: the bar shows the author, the composer takes focus.
    void setReplyTo(std::optional<Message> message);
    const std::optional<JsonMap> &failedDraft() const { return _failedDraft; }
    const JsonList &pendingAttachments() const { return _pendingAttachments; }
    void addPendingAttachments(const JsonList &records);
    // A chip's remove action.
    void removePendingAttachment(const Json &record);
    bool sending() const { return _sending; }

    const QString &draftAccount() const { return _draftAccount; }
    const QString &draftChannel() const { return _draftChannel; }
    int draftGeneration() const { return _draftGeneration; }

    // Picking, receiving and uploading files, and the pending photo message.
    ComposerAttachments &attachments() const { return *_attachments; }

    // What the conversation's voice-note recorder shows here.
    struct VoiceNoteLook {
        bool recording = false;
        // A start, a note on its way or a failed note waiting.
        bool busy = false;
        qint64 elapsedMs = 0;
    };
    // Set by the conversation, which also drives the record button.
    std::function<VoiceNoteLook()> voiceNoteLook;
    // The record button's state and, while recording, the field's hint.
    void refreshVoiceNote();

    // For the conversation and tests.
    QWidget *failedBanner() const { return _banner; }
    QLabel *failedText() const { return _bannerText; }
    PButton *retryButton() const { return _retry; }
    PIcon *copyButton() const { return _copy; }
    PIcon *editButton() const { return _edit; }
    PIcon *deleteButton() const { return _delete; }
    PButton *ageVerifyButton() const { return _ageVerify; }
    QLabel *errorLine() const { return _errorLine; }
    QWidget *replyBar() const { return _replyBar; }
    QLabel *replyText() const { return _replyText; }
    PIcon *cancelReplyButton() const { return _cancelReply; }
    QWidget *suggestionList() const { return _suggestionList; }
    ComposerAttachmentRows *attachmentRows() const { return _attachmentRows; }
    QWidget *composerRow() const { return _row; }
    PIcon *attachButton() const { return _attach; }
    PIcon *gifButton() const { return _gif; }
    PIcon *stickersButton() const { return _stickers; }
    PIcon *giftButton() const { return _gift; }
    PIcon *libraryButton() const { return _library; }
    VoiceNoteButton *voiceNoteButton() const { return _voiceNote; }
    PIcon *sendButton() const { return _send; }
    ChatTypingIndicator *typingLine() const { return _typing; }
    DmPrivacyNotice *privacyNotice() const;

protected:
    // The phone layout follows the window's width.
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

Q_SIGNALS:
    // A send went through: the conversation shows its newest end.
    void messageSent();
    // A send began or ended.
    void sendingChanged();

private:
    void build();
    void refresh();
    void refreshBanner();
    void refreshError();
    void refreshReply();
    void refreshSuggestions();
    void refreshRow();
    void refreshAttachments();
    void refreshPrivacyNotice();
    void textChanged();
    void setText(const QString &text);
    void setSending(bool sending);
    JsonMap draftRecord(const QString &content, bool fromPhotoEditor) const;
    void restoreRefusedDraft(const JsonMap &draft);
    void editFailedDraft();
    void runAction(std::function<QCoro::Task<>()> action);
    // Whether the open channel takes photos from the photo editor.
    bool acceptsEditorPhotos() const;

    PlimorContext &_context;
    ComposerPlacement _placement;
    QString _draftAccount;
    QString _draftChannel;
    int _draftGeneration = 0;
    std::optional<Message> _replyTo;
    std::optional<JsonMap> _failedDraft;
    JsonList _pendingAttachments;
    bool _sending = false;
    // Set while the composer itself writes its text: no typing signal.
    bool _settingText = false;

    QVBoxLayout *_column = nullptr;
    QWidget *_banner = nullptr;
    QLabel *_bannerText = nullptr;
    PButton *_retry = nullptr;
    PIcon *_copy = nullptr;
    PIcon *_edit = nullptr;
    PIcon *_delete = nullptr;
    QPointer<DmPrivacyNotice> _privacyNotice;
    QWidget *_ageVerifyRow = nullptr;
    PButton *_ageVerify = nullptr;
    QLabel *_errorLine = nullptr;
    QWidget *_replyBar = nullptr;
    QLabel *_replyText = nullptr;
    PIcon *_cancelReply = nullptr;
    QWidget *_suggestionList = nullptr;
    QList<ComposerSuggestion> _shownSuggestions;
    ComposerAttachments *_attachments = nullptr;
    ComposerAttachmentRows *_attachmentRows = nullptr;
    QWidget *_row = nullptr;
    PIcon *_attach = nullptr;
    ComposerField *_field = nullptr;
    PIcon *_gif = nullptr;
    PIcon *_stickers = nullptr;
    PIcon *_gift = nullptr;
    PIcon *_library = nullptr;
    VoiceNoteButton *_voiceNote = nullptr;
    PIcon *_send = nullptr;
    ChatTypingIndicator *_typing = nullptr;
};

} // namespace plimor
