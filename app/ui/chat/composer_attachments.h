#pragma once

// The attachment side of a composer: files picked, dropped or pasted are
// examined, refused or prepared, uploaded to the open channel and kept as
// pending attachments for the next message; photos go through the photo
// editor and leave together with its caption.

#include "core/json/json.h"
#include "core/models/message.h"
#include "state/chat/message_actions.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

class Composer;
class MediaCompressionCancel;
class PlimorContext;
class PlimorState;

// One file offered for upload. A file on disk keeps its bytes there until
// they are prepared for the upload; a file made in memory (an edited photo, a
// library GIF) holds them.
struct AttachmentFile {
    // Empty for a file made in memory.
    QString path;
    // The last part of the path; may be empty for a file made in memory.
    QString name;
    qint64 length = 0;
    // Empty when the source did not say.
    QString mimeType;
    QByteArray bytes;

    // Names and measures a file on disk without reading it.
    static AttachmentFile fromPath(const QString &path);
    static AttachmentFile fromBytes(QByteArray bytes, QString name = {});
};

// The whole file, read off the event loop for a file on disk.
QCoro::Task<QByteArray> readAttachmentFile(AttachmentFile file);

// Where a batch comes from: completes with its files (none when the user
// chose nothing).
using AttachmentSource = std::function<QCoro::Task<QList<AttachmentFile>>()>;

// Whether the open channel takes photos from the photo editor: a public,
// visible, non-adult text channel of a discoverable or official server.
bool isPublicPhotoChannel(PlimorState &state);

// The size refusal: "attach · N MB", N the limit in whole MiB.
QString attachmentSizeMessage(PlimorContext &context, qint64 maxFileBytes);

// Edited photos waiting to be uploaded and sent with their caption.
struct PhotoMessage {
    struct Item {
        AttachmentFile file;
        // The editor's HD choice; none for a file of the batch that is no photo.
        std::optional<bool> hd;
    };

    MessageActions::ComposerScope scope;
    QString text;
    QString caption;
    std::optional<Message> reply;
    QList<Item> items;
    // Tells one photo message from a later one with the same contents.
    int serial = 0;
};

class ComposerAttachments : public QObject {
    Q_OBJECT

public:
    // Re-encoded pictures skip the first size check up to this length: past
    // it no re-encoding is worth reading the whole file into memory.
    static constexpr qint64 largestPictureToShrink = 160'000'000;
    // Pending attachments of one message.
    static constexpr int mostAttachments = 10;

    ComposerAttachments(PlimorContext &context, Composer &composer);
    // A running preparation is cancelled; its upload then stops silently.
    ~ComposerAttachments() override;

    bool receivingFiles() const { return _receivingFiles; }
    bool uploading() const { return _uploading; }
    const std::shared_ptr<MediaCompressionCancel> &uploadCancel() const { return _uploadCancel; }
    const std::optional<QString> &uploadName() const { return _uploadName; }
    const std::optional<double> &uploadProgress() const { return _uploadProgress; }
    const std::optional<PhotoMessage> &pendingPhotoMessage() const { return _pendingPhotoMessage; }

    // A voice note is being recorded or started; set by the conversation.
    std::function<bool()> recordingBusy;
    // The phone sheet's voice-note row: whether a note is being recorded
    // (the row's title says so) and its tap. Set by the conversation; no
    // row without them.
    std::function<bool()> voiceNoteRecording;
    std::function<QCoro::Task<>()> toggleVoiceNote;

    // Each entry point below runs through `perform`; failures carry a
    // translated text.
    QCoro::Task<> chooseFiles();
    // Pictures go to the photo editor where there is one and the channel
    // takes its photos; anywhere else every file of the batch is uploaded
    // as an attachment, in the batch's order.
    QCoro::Task<> receiveAttachments(AttachmentSource source);
    // `photoHd` is the editor's HD choice for an edited photo, none otherwise.
    // False when it did not run: another upload holds the composer, or no
    // conversation is open; a cancelled upload ran and adds nothing.
    QCoro::Task<bool> upload(AttachmentFile file, std::optional<bool> photoHd = std::nullopt);
    QCoro::Task<> retryPhotoMessage();
    // Pictures are pasted through the photo editor's input area, which hands
    // them to `receiveAttachments`; the composer's own paste is text only.
    QCoro::Task<> pasteImage();
    QCoro::Task<bool> isEditablePhoto(AttachmentFile file);
    QCoro::Task<> attachmentMenu(QPointer<QWidget> anchor);
    QCoro::Task<> openLibrary(QPointer<QWidget> anchor, QString initial = QStringLiteral("emojis"));

    // Still the composer a waiting operation started for.
    bool sameComposer(const MessageActions::ComposerScope &scope) const;
    // The "cancel" of the preparation row.
    void cancelUpload();
    // The "cancel" of the photo retry banner.
    void dropPhotoMessage();
    // Runs an entry point through `perform`, anchored at the composer.
    void run(std::function<QCoro::Task<>()> action);

Q_SIGNALS:
    // The upload state or the pending photo message changed.
    void changed();

private:
    void setReceivingFiles(bool receiving);
    void startUpload(std::shared_ptr<MediaCompressionCancel> token, const QString &name);
    void finishUpload();
    bool busyRecording() const;
    QString t(const QString &key) const;

    PlimorContext &_context;
    Composer &_composer;
    bool _receivingFiles = false;
    bool _uploading = false;
    std::shared_ptr<MediaCompressionCancel> _uploadCancel;
    std::optional<QString> _uploadName;
    std::optional<double> _uploadProgress;
    std::optional<PhotoMessage> _pendingPhotoMessage;
    int _photoMessageSerial = 0;
};

} // namespace plimor
