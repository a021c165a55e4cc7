/*
 * Takes files from the picker, the photo editor or the library to the composer's pending
 * attachments. `receiveAttachments` sorts a choice: photos for a public channel may pass through
 * the editor into a photo message, which `retryPhotoMessage` uploads item by item and then sends;
 * other files go straight to `upload`. The flags for receiving and uploading and the waiting photo
 * message keep these flows from overlapping. The user may switch account or channel during a wait,
 * so code that resumes checks a guarded pointer and `sameComposer` before it touches the composer.
 * State changes are announced through `changed`.
 */
#include "ui/chat/composer_attachments.h"

#include "core/async/nonce.h"
#include "core/json/readers.h"
#include "core/models/attachment_sharing_policy.h"
#include "core/models/channel.h"
#include "core/models/guild.h"
#include "core/models/permissions.h"
#include "core/models/user.h"
#include "core/rules/blocked_files.h"
#include "core/rules/media_rules.h"
#include "data/http/api_error.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "data/http/http_method.h"
#include "services/chat_video.h"
#include "services/media_compression.h"
#include "state/chat/chat_attention_state.h"
#include "state/chat/chat_state.h"
#include "state/chat/community_live_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "ui/chat/attention_strip.h"
#include "ui/chat/chat_owner.h"
#include "ui/chat/composer.h"
#include "ui/chat/composer_library.h"
#include "ui/chat/photo_editor_slot.h"
#include "ui/chat/polls/poll_editor.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/file_choice.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/phone/key_choice.h"
#include "ui/kit/phone/mobile_group.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 attachmentsMebibyte = 1'048'576;
constexpr qint64 attachmentsLibraryGifLimit = 2'097'152;
constexpr int attachmentsFreeCaption = 2000;
constexpr int attachmentsPaidCaption = 4000;
constexpr int attachmentsMenuWidth = 220;
constexpr qreal attachmentsSheetSize = 0.35;
// A WebP's animation flag sits in byte 20, after "RIFF", its size, "WEBP"
// and a "VP8X" chunk header.
constexpr qint64 attachmentsWebpHead = 21;

// The whole file, or only its first `length` bytes.
QByteArray attachmentsRead(const QString &path, std::optional<qint64> length = std::nullopt)
{
    QFile file(path);
    // A file that can't be opened throws, so an empty result means an empty file or a failed read
    // and not a wrong path. With `length` given, a shorter file yields fewer bytes, and callers
    // must check the size.
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()).toStdString());
    return length ? file.read(*length) : file.readAll();
}

// Lets two replies be compared by identity; two absent replies compare as equal.
std::optional<QString> attachmentsMessageId(const std::optional<Message> &message)
{
    return message ? std::optional<QString>(message->id()) : std::nullopt;
}

} // namespace

AttachmentFile AttachmentFile::fromPath(const QString &path)
{
    const QFileInfo info(path);
    AttachmentFile file;
    file.path = path;
    file.name = path.section(u'/', -1);
    // Only the file's metadata is asked here, no content. `QFileInfo` gives 0 for a path that
    // doesn't exist.
    file.length = info.size();
    return file;
}

AttachmentFile AttachmentFile::fromBytes(QByteArray bytes, QString name)
{
    AttachmentFile file;
    file.name = std::move(name);
    // Must be taken before the bytes are moved on the next line.
    file.length = bytes.size();
    file.bytes = std::move(bytes);
    return file;
}

// The file is taken by value, so it lives in the coroutine while the read is under way. Bytes
// already in memory are returned at once; a path is read on a worker thread to keep the interface
// responsive.
QCoro::Task<QByteArray> readAttachmentFile(AttachmentFile file)
{
    if (file.path.isEmpty())
        co_return file.bytes;
    const QString path = file.path;
    // Captures only a copy of the path, so the worker thread shares nothing with the interface.
    const auto read = [path] { return attachmentsRead(path); };
    QFuture<QByteArray> reading = QtConcurrent::run(read);
    QByteArray bytes = co_await reading;
    co_return bytes;
}

// Answers no whenever something is missing or private: no open channel, a direct message, a
// private or age-restricted channel or guild, or a guild that is neither official nor
// discoverable. It is asked again after waits, because the open channel and its settings can
// change.
bool isPublicPhotoChannel(PlimorState &state)
{
    const std::optional<Channel> &channel = state.navigation().channel();
    if (!channel || channel->guildId().isEmpty() || channel->type() == u"dm" || channel->type() == u"group_dm")
        return false;
    const std::optional<Guild> &guild = state.navigation().guild();
    // The selected guild must be the channel's own, or the rules of one would be applied to the
    // other.
    if (!guild || guild->id() != channel->guildId())
        return false;
    const JsonMap &channelRecord = channel->record();
    if (channelRecord[u"private"].isTrue() || channelRecord[u"age_restricted"].isTrue())
        return false;
    const JsonMap &guildRecord = guild->record();
    if (guildRecord[u"private"].isTrue() || string(guildRecord[u"age_rating"]) == u"adult")
        return false;
    bool discoverable = false;
    for (const Json &feature : guildRecord[u"features"].toList())
        discoverable = discoverable || (feature.isText() && string(feature) == u"discoverable");
    if (!guildRecord[u"official"].isTrue() && !discoverable)
        return false;
    // What a member without roles sees decides whether the channel is public.
    const std::int64_t everyone =
        Permissions::forChannel(guildRecord[u"roles"].toList(), {}, channelRecord[u"overwrites"].toList());
    // Either bit is enough.
    return (everyone & (Permissions::admin | Permissions::view)) != 0;
}

QString attachmentSizeMessage(PlimorContext &context, qint64 maxFileBytes)
{
    // The division drops the remainder: 10,485,760 bytes read as 10 MB, and 1,572,864 as 1 MB.
    return context.t(u"attach"_s) + u" · "_s + QString::number(maxFileBytes / attachmentsMebibyte) + u" MB"_s;
}

// The composer is also the parent, so Qt deletes this object with it at the latest. Coroutines
// started here may still be suspended then, which is why they hold a `QPointer` to it.
ComposerAttachments::ComposerAttachments(PlimorContext &context, Composer &composer)
    : QObject(&composer),
      _context(context),
      _composer(composer)
{}

ComposerAttachments::~ComposerAttachments()
{
    // A preparation under way shares the token and learns from it to stop. Nothing else is
    // touched, as the composer may itself be in the middle of its destruction.
    if (_uploadCancel)
        _uploadCancel->cancel();
}

QString ComposerAttachments::t(const QString &key) const
{
    return _context.t(key);
}

bool ComposerAttachments::busyRecording() const
{
    // An unset callback counts as not recording.
    return recordingBusy && recordingBusy();
}

// For handlers that can't wait for a coroutine, such as the retry button of the photo banner.
void ComposerAttachments::run(std::function<QCoro::Task<>()> action)
{
    runInBackground(perform(QPointer<QWidget>(&_composer), &_context, std::move(action)), u"composer attachments"_s);
}

// True while the account, the open channel, the drafts generation and the message scope are all
// those the work began with. A closed channel counts as an empty id. Call it only while this
// object is known to live.
bool ComposerAttachments::sameComposer(const MessageActions::ComposerScope &scope) const
{
    PlimorState *state = _context.app();
    if (!state)
        return false;
    const std::optional<Channel> &open = state->navigation().channel();
    return state->session().userId() == _composer.draftAccount() &&
           (open ? open->id() : QString()) == _composer.draftChannel() &&
           state->chat().textDrafts().generation() == _composer.draftGeneration() &&
           state->messageActions().chatComposerScope() == scope;
}

void ComposerAttachments::setReceivingFiles(bool receiving)
{
    _receivingFiles = receiving;
    Q_EMIT changed();
}

// `upload` has already set `_uploading` by now; this adds the name and the token, which bring up
// the preparing row and its cancel button. Progress is reset so that the share of an earlier file
// can't show.
void ComposerAttachments::startUpload(std::shared_ptr<MediaCompressionCancel> token, const QString &name)
{
    _uploading = true;
    _uploadCancel = std::move(token);
    _uploadName = name;
    _uploadProgress.reset();
    Q_EMIT changed();
}

// Runs from the scope guard in `upload`, so the flags are cleared on success, on an early return
// and on an exception alike.
void ComposerAttachments::finishUpload()
{
    _uploading = false;
    _uploadCancel.reset();
    _uploadName.reset();
    _uploadProgress.reset();
    Q_EMIT changed();
}

// Only asks for the stop. The flags stay set until `upload` notices the token and ends. Once the
// file is being sent there is no token, and the call does nothing.
void ComposerAttachments::cancelUpload()
{
    if (_uploadCancel)
        _uploadCancel->cancel();
}

// Items already uploaded stay among the composer's pending attachments; only the message and its
// remaining items are forgotten.
void ComposerAttachments::dropPhotoMessage()
{
    if (!_pendingPhotoMessage)
        return;
    _pendingPhotoMessage.reset();
    Q_EMIT changed();
}

QCoro::Task<> ComposerAttachments::pasteImage()
{
    co_return;
}

QCoro::Task<> ComposerAttachments::chooseFiles()
{
    QPointer<ComposerAttachments> self(this);
    QPointer<QWidget> window = _composer.window();
    const QString title = t(u"attach"_s);
    // The dialog is passed as a source rather than opened here, so `receiveAttachments` can refuse
    // before it appears and hold `_receivingFiles` while it is open.
    const AttachmentSource picker = [window, title]() -> QCoro::Task<QList<AttachmentFile>> {
        FileChoice choice;
        choice.title = title;
        choice.objectName = u"attachment-picker"_s;
        choice.several = true;
        const QStringList paths = co_await chooseFilesToOpen(window, choice);
        QList<AttachmentFile> files;
        for (const QString &path : paths)
            files.append(AttachmentFile::fromPath(path));
        co_return files;
    };
    co_await receiveAttachments(picker);
}

QCoro::Task<bool> ComposerAttachments::isEditablePhoto(AttachmentFile file)
{
    if (!podeEditarFoto(file.name, file.mimeType))
        co_return false;
    // Only WebP needs the look inside; for other names and types the first test has settled it.
    if (!file.name.toLower().endsWith(u".webp"_s) && file.mimeType != u"image/webp")
        co_return true;
    // Too short to hold the flag, so it can't be told to be animated and counts as a still
    // picture.
    if (file.length < attachmentsWebpHead)
        co_return true;
    // Only the head tells an animation; the rest of the file stays on disk.
    QByteArray head;
    if (file.path.isEmpty()) {
        head = file.bytes.first(std::min<qsizetype>(file.bytes.size(), attachmentsWebpHead));
    } else {
        const QString path = file.path;
        const auto read = [path] { return attachmentsRead(path, attachmentsWebpHead); };
        QFuture<QByteArray> reading = QtConcurrent::run(read);
        head = co_await reading;
    }
    if (head.size() < attachmentsWebpHead)
        co_return true;
    // Twelve bytes of container header, then the chunk's name at 12 to 15 and its size at 16 to
    // 19, so the flags are at 20. A file whose first chunk is not VP8X has no such flag and counts
    // as still.
    const bool animated = head.mid(12, 4) == "VP8X" && (quint8(head.at(20)) & 0x02) != 0;
    co_return !animated;
}

QCoro::Task<> ComposerAttachments::receiveAttachments(AttachmentSource source)
{
    PlimorState *state = _context.app();
    // One flow at a time: a second choice, a running upload, a send or a waiting photo message
    // makes this call end without opening the source.
    if (!state || _receivingFiles || _uploading || _composer.sending() || _pendingPhotoMessage)
        co_return;
    const MessageActions::ComposerScope scope = state->messageActions().chatComposerScope();
    if (!sameComposer(scope))
        co_return;
    QPointer<ComposerAttachments> self(this);
    setReceivingFiles(true);
    // Covers the exceptions below as well; without it one refused file would leave the composer
    // receiving for good.
    const auto clearReceiving = qScopeGuard([self] {
        if (self)
            self->setReceivingFiles(false);
    });
    // The pointer is tested before `sameComposer`, which may not be called on a deleted object.
    const auto current = [self, scope] { return self && self->sameComposer(scope); };

    const QList<AttachmentFile> files = co_await source();
    if (!current() || files.isEmpty())
        co_return;

    QList<AttachmentFile> photos;
    QList<AttachmentFile> others;
    for (const AttachmentFile &file : files) {
        // Thrown before the first upload begins, so one executable refuses the whole choice and no
        // part of it goes up.
        if (executableAttachment(file.name))
            throw ApiErrorDisplay(t(u"executableBlocked"_s));
        const bool editable = co_await isEditablePhoto(file);
        if (!current())
            co_return;
        (editable ? photos : others).append(file);
    }

    // The photo editor is an extra where there is one and the channel takes
    // its photos; everywhere else a picture is an attachment like any file.
    std::optional<JsonMap> policyRecord;
    if (!photos.isEmpty() && photoEditorAvailable() && isPublicPhotoChannel(*state) &&
        state->guilds().can(Permissions::send | Permissions::attach)) {
        // Tested before the policy request, so no request is made for an editor that could not
        // open anyway.
        if (_composer.sending() || _uploading || _composer.failedDraft() || busyRecording())
            co_return;
        const std::optional<Channel> &open = state->navigation().channel();
        const std::optional<JsonMap> query = JsonMap{{u"channel_id"_s, open ? open->id() : QString()}};
        const QString policyPath = u"/attachments/policy"_s;
        const Json noBody;
        const Json reply = co_await state->services().rest().request(HttpMethod::Get, policyPath, noBody, query);
        if (!self)
            co_return;
        // Without this flag the record stays empty, and the photos fall through to the plain
        // uploads at the end.
        if (reply.toMap()[u"photo_editor_public"].isTrue())
            policyRecord = reply.toMap();
    }

    if (!current() || _composer.sending() || _uploading)
        co_return;

    if (policyRecord) {
        if (_composer.failedDraft() || busyRecording())
            co_return;
        const AttachmentSharingPolicy policy = AttachmentSharingPolicy::fromJson(*policyRecord);
        // Photos get the room left after the attachments already pending and the other files of
        // this choice. With 2 pending and 1 other file, that is three fewer than
        // `mostAttachments`.
        const qsizetype places = mostAttachments - _composer.pendingAttachments().size() - others.size();
        if (places < photos.size())
            throw ApiErrorDisplay(t(u"photoEditorTooMany"_s));
        // The text, the reply and the pending list are remembered here to be compared once the
        // editor closes.
        const QString text = _composer.text();
        const std::optional<Message> reply = _composer.replyTo();
        const JsonList pending = _composer.pendingAttachments().copy();

        AberturaDoEditor opening;
        for (const AttachmentFile &photo : std::as_const(photos))
            opening.fotos.append(FotoParaEditar{photo.path, photo.name, photo.length, photo.mimeType});
        opening.legenda = text;
        opening.limiteDeBytes = policy.maxFileBytes;
        const std::optional<User> &user = state->session().user();
        opening.limiteDaLegenda = user && user->orvane() ? attachmentsPaidCaption : attachmentsFreeCaption;
        opening.maximoDeFotos = int(places);
        const QPointer<QWidget> editorHost(&_composer);
        const std::optional<ZuEnvioDeFotos> edited = co_await abrirEditorDeFotos(editorHost, &_context, opening);

        // The user may have changed the message while the editor was open:
        // then the photos are not theirs to send any more.
        if (!current() || !edited || _composer.text() != text ||
            attachmentsMessageId(_composer.replyTo()) != attachmentsMessageId(reply) ||
            _composer.pendingAttachments() != pending || _composer.sending() || _uploading || _composer.failedDraft())
            co_return;
        // Asked again, because the channel may have become private while the editor was open.
        if (!isPublicPhotoChannel(*state))
            throw ApiErrorDisplay(t(u"photoEditorPrivate"_s));
        // The serial tells this message from a later one that might take its place during a wait.
        PhotoMessage message{scope, text, edited->legenda, reply, {}, ++_photoMessageSerial};
        for (const ZuFotoEditada &photo : edited->fotos)
            message.items.append(PhotoMessage::Item{AttachmentFile::fromBytes(photo.bytes, photo.nome), photo.hd});
        // The other files follow the photos and carry no quality, so `upload` treats them as
        // ordinary attachments.
        for (const AttachmentFile &other : std::as_const(others))
            message.items.append(PhotoMessage::Item{other, std::nullopt});
        _pendingPhotoMessage = message;
        Q_EMIT changed();
        // The first attempt and a later retry share one path. If it stops, the message stays
        // pending and the banner offers the rest.
        co_await retryPhotoMessage();
        co_return;
    }

    // One after another in the chosen order, since `upload` refuses to start beside a running one.
    for (const AttachmentFile &file : files) {
        if (!current())
            co_return;
        // False means the upload never began. A cancelled file returns true, so cancelling one
        // does not stop the files after it.
        if (!co_await self->upload(file))
            throw ApiErrorDisplay(t(u"composerBusy"_s));
    }
}

// Returns false only if it did not start; true also covers a cancelled upload and one whose
// composer has changed, so callers that need the result must look at the pending list. Refusals
// are thrown. `photoHd` is empty for an ordinary file, false for an edited photo in standard
// quality and true for one in high quality.
QCoro::Task<bool> ComposerAttachments::upload(AttachmentFile file, std::optional<bool> photoHd)
{
    PlimorState *state = _context.app();
    if (!state || !state->navigation().channel() || _uploading)
        co_return false;
    const MessageActions::ComposerScope scope = state->messageActions().chatComposerScope();
    if (!sameComposer(scope))
        co_return false;
    if (executableAttachment(file.name))
        throw ApiErrorDisplay(t(u"executableBlocked"_s));
    if (!state->guilds().can(Permissions::attach))
        throw ApiErrorDisplay(t(u"noPermission"_s));
    // The account and the channel are fixed before the first wait, so the file can't end up in
    // whatever channel is open later.
    const QString userId = state->session().userId();
    const QString channelId = state->navigation().channel()->id();
    if (photoHd && !isPublicPhotoChannel(*state))
        throw ApiErrorDisplay(t(u"photoEditorPrivate"_s));

    QPointer<ComposerAttachments> self(this);
    const auto current = [self, scope] { return self && self->sameComposer(scope); };
    // Taken before the first wait: an upload, a library pick or a voice note
    // that comes meanwhile waits its turn instead of starting beside this one.
    _uploading = true;
    Q_EMIT changed();
    const auto clearUpload = qScopeGuard([self] {
        if (self)
            self->finishUpload();
    });
    const QString policyPath = u"/attachments/policy"_s;
    const Json reply = co_await state->services().rest().request(HttpMethod::Get, policyPath);
    if (!self)
        co_return true;
    const AttachmentSharingPolicy policy = AttachmentSharingPolicy::fromJson(reply.toMap());
    const qint64 length = file.length;
    if (!current())
        co_return true;

    const bool needsVideoCompression =
        !photoHd && canCompressChatVideo && chatVideoNeedsCompression(file.name, length, policy.maxFileBytes);
    // Only a picture the re-encoder will likely shrink may start over the
    // limit, and only as far as reading it whole stays reasonable; everything
    // else (GIFs too: they keep their frames) is refused before a byte is
    // read. The name is all there is to go by before reading.
    const bool mayShrink = !photoHd && compressibleImage(file.name) && length <= largestPictureToShrink;
    // This only keeps hopeless files out early. With a limit of 10 MiB, a 12 MiB file is refused
    // here unless it is a video to compress or a picture that may shrink; those two are measured
    // again after preparation.
    if ((length < 1 || length > policy.maxFileBytes) && !needsVideoCompression && !mayShrink)
        throw ApiErrorDisplay(attachmentSizeMessage(_context, policy.maxFileBytes));

    showPToast(&_composer, _context,
               policy.fileRetentionDays ? _context.t(u"attachmentExpiryNotice"_s, *policy.fileRetentionDays)
                                        : t(u"sharingLegacyNotice"_s));

    // Held by this coroutine as well as by the member, so it can still be asked after this object
    // is gone.
    const auto token = std::make_shared<MediaCompressionCancel>();
    startUpload(token, file.name);

    try {
        CompressedMedia prepared;
        if (needsVideoCompression) {
            const std::optional<User> &user = state->session().user();
            const std::function<void(double)> onProgress = [self, token](double progress) {
                // A late report must not write into another upload: once the member holds a
                // different token, or none, the report is dropped.
                if (self && self->_uploadCancel == token) {
                    self->_uploadProgress = progress;
                    Q_EMIT self->changed();
                }
            };
            const bool hd = user && user->orvane();
            prepared = co_await compressChatVideo(file.path, file.name, hd, token, onProgress);
        } else {
            const QByteArray bytes = co_await readAttachmentFile(file);
            // Cancelling does not interrupt the read, so the token is looked at after each wait.
            if (token->cancelled() || !self)
                co_return true;
            // Every file, whatever its name: a picture is told by its content.
            // The photo editor's pictures keep their size.
            CompressionRequest request{bytes, file.name, photoHd ? QString() : u"attachment"_s};
            std::optional<CompressedMedia> cleaned = co_await cleanInBackground(std::move(request));
            if (token->cancelled() || !self)
                co_return true;
            // No result means that the file could not be processed. It is refused rather than sent
            // as it was.
            if (!cleaned)
                throw ApiErrorDisplay(t(u"chatGroupPhotoUnsafe"_s));
            prepared = *std::move(cleaned);
        }
        if (token->cancelled() || !self)
            co_return true;
        // The limit that counts, applied to the bytes that will be sent and not to the size of the
        // chosen file.
        if (prepared.bytes.isEmpty() || prepared.bytes.size() > policy.maxFileBytes)
            throw ApiErrorDisplay(attachmentSizeMessage(_context, policy.maxFileBytes));

        // From here on the file is on its way and can no longer be cancelled.
        _uploadName.reset();
        _uploadCancel.reset();
        Q_EMIT changed();
        if (!current())
            co_return true;
        // Preparing can take long, so the rights are checked again right before sending. An edited
        // photo also needs the right to send, since its message follows.
        if (!state->guilds().can(Permissions::attach) || (photoHd && !state->guilds().can(Permissions::send)))
            throw ApiErrorDisplay(t(u"noPermission"_s));
        if (photoHd && !isPublicPhotoChannel(*state))
            throw ApiErrorDisplay(t(u"photoEditorPrivate"_s));

        // Names the account the upload was begun for, as it was before the first wait.
        JsonMap fields{{u"expected_user_id"_s, userId}};
        if (photoHd)
            fields.insert(u"photo_editor"_s, *photoHd ? u"hd"_s : u"standard"_s);
        const QString path = apiPathOf(u"channels"_s, channelId, u"attachments"_s);
        const JsonMap record =
            co_await state->services().rest().upload(path, prepared.filename, prepared.bytes, fields);
        // The user has moved on: the uploaded record is not added to a composer that no longer
        // fits.
        if (!current())
            co_return true;
        // An edited photo that was rejected or came back without an id stops here, so its item
        // stays in the photo message.
        if (photoHd && (string(record[u"moderation"]) == u"rejected" || string(record[u"id"]).isEmpty()))
            throw ApiErrorDisplay(t(u"photoEditorUploadFailed"_s));
        JsonMap kept = record.copy();
        // The chip takes its label from `filename`, so a record without one gets the name that was
        // sent.
        if (!kept.contains(u"filename"))
            kept.insert(u"filename"_s, prepared.filename);
        _composer.addPendingAttachments(JsonList{kept});
    } catch (const MediaCompressionCancelled &) {
        // Cancelled by the user or the conversation's end: nothing to say.
    } catch (const ApiError &error) {
        // The service can refuse a channel that the check above still took for public; that
        // refusal gets the same wording. Other errors pass on unchanged.
        if (photoHd && error.code == u"photo_editor_private" && current())
            throw ApiErrorDisplay(t(u"photoEditorPrivate"_s));
        throw;
    }
    co_return true;
}

// Uploads the items still left and sends the message once none remain. An exception or a cancelled
// upload leaves the current item at the front: if the second of three fails, the first stays
// pending as an attachment and the next retry starts at the second.
QCoro::Task<> ComposerAttachments::retryPhotoMessage()
{
    if (!_pendingPhotoMessage || _uploading || _composer.sending())
        co_return;
    // A copy, because the member can be dropped or replaced during the waits below.
    const PhotoMessage message = *_pendingPhotoMessage;
    // A message begun for another channel, account or draft can't be finished here, so it is
    // dropped instead of waiting.
    if (!sameComposer(message.scope)) {
        dropPhotoMessage();
        co_return;
    }
    QPointer<ComposerAttachments> self(this);
    // `message` is captured by reference, which holds because both live in this coroutine.
    const auto ours = [self, &message] {
        return self && self->sameComposer(message.scope) && self->_pendingPhotoMessage &&
               self->_pendingPhotoMessage->serial == message.serial;
    };
    while (ours() && !_pendingPhotoMessage->items.isEmpty()) {
        const qsizetype before = _composer.pendingAttachments().size();
        const PhotoMessage::Item item = _pendingPhotoMessage->items.first();
        co_await upload(item.file, item.hd);
        // A cancelled or stopped upload adds nothing: the message waits.
        if (!ours() || _composer.pendingAttachments().size() <= before)
            co_return;
        // Removed only after its attachment has arrived, so no item is lost by a failure.
        _pendingPhotoMessage->items.removeFirst();
        Q_EMIT changed();
    }
    if (!ours())
        co_return;
    // Cleared before the send: the uploads are done, and from here on a failure belongs to the
    // send and not to the photo banner.
    _pendingPhotoMessage.reset();
    Q_EMIT changed();
    PlimorState *state = _context.app();
    // If the text or the reply has changed since the editor closed, nothing is sent by itself; the
    // uploaded photos stay as chips for the user.
    if (!state || _composer.text() != message.text ||
        attachmentsMessageId(_composer.replyTo()) != attachmentsMessageId(message.reply))
        co_return;
    if (!state->guilds().can(Permissions::send | Permissions::attach))
        throw ApiErrorDisplay(t(u"noPermission"_s));
    const std::optional<QString> caption = message.caption;
    // The editor's caption takes the place of the composer's text for this send.
    co_await _composer.send(caption);
}

QCoro::Task<> ComposerAttachments::attachmentMenu(QPointer<QWidget> anchor)
{
    PlimorState *state = _context.app();
    if (!state || !anchor)
        co_return;
    const bool polls = state->communityLive().pollsAvailable();
    const bool announce = state->chatAttention().canAnnounce();
    const bool decide = state->chatAttention().canDecide();
    PlimorContext *context = &_context;
    QPointer<ComposerAttachments> self(this);
    // The button's place at the press, for the menu and for the editor a
    // choice opens once the composer may have been built again.
    const QRectF anchorRect = anchorRectOf(anchor);
    // The menu and the sheet offer the same items.
    QStringList keys{u"attach"_s};
    if (polls)
        keys.append(u"chatPoll"_s);
    if (decide)
        keys.append(u"chatDecision"_s);
    if (announce)
        keys.append(u"chatAnnouncement"_s);
    QString chosen;
    if (desktopPopovers(anchor)) {
        // With neither polls nor announcements available the press opens the picker without a
        // menu.
        if (!polls && !announce) {
            co_await chooseFiles();
            co_return;
        }
        QList<KeyChoiceItem> items;
        for (const QString &key : keys)
            items.append(KeyChoiceItem{key, key, std::nullopt, false});
        const MenuBuilder builder = [context, items]() -> QWidget * {
            return keyChoiceMenu(*context, items, u"composer-menu-"_s, attachmentsMenuWidth);
        };
        AnchoredMenuOptions options;
        options.placement = PMenuPlacement::above;
        const QVariant result = co_await showAnchoredMenu(anchorRect, builder, anchor, context, options);
        chosen = result.toString();
    } else {
        // The voice-note row: its title says when a note is being recorded,
        // and its tap starts, or stops and sends, as the record button does.
        QStringList sheetKeys = keys;
        QString voiceTitle;
        if (toggleVoiceNote) {
            sheetKeys.append(u"recordVoice"_s);
            // Read once, as the sheet is built; the title does not follow a recording that starts
            // or ends while it is open.
            voiceTitle = voiceNoteRecording && voiceNoteRecording() ? u"recording"_s : u"recordVoice"_s;
        }
        QList<KeyChoiceItem> items;
        for (const QString &key : sheetKeys)
            items.append(KeyChoiceItem{key, key == u"recordVoice" ? voiceTitle : key, std::nullopt, false});
        const MobileSheetBuilder builder = [items](PlimorContext &sheetContext, QScrollArea *controller) -> QWidget * {
            return keyChoiceSheet(sheetContext, controller, items, u"composer-attach-sheet"_s, u"composer-sheet-"_s);
        };
        const QString title = context->t(u"attach"_s);
        const QVariant result = co_await showMobileSheet(anchor, context, builder, title, attachmentsSheetSize);
        chosen = result.toString();
    }
    // An empty choice is a menu closed without picking.
    if (!self || chosen.isEmpty())
        co_return;
    if (chosen == u"attach") {
        co_await chooseFiles();
        co_return;
    }
    if (chosen == u"recordVoice") {
        // A copy held in this coroutine, so the function being awaited stays alive even if the
        // member is replaced or this object goes.
        const std::function<QCoro::Task<>()> toggle = toggleVoiceNote;
        if (toggle)
            co_await toggle();
        co_return;
    }
    if (chosen == u"chatPoll" || chosen == u"chatDecision") {
        const bool decision = chosen == u"chatDecision";
        // Polls and decisions share one editor, told apart by the last argument.
        co_await showMessagePollEditor(anchor, context, std::nullopt, decision);
        co_return;
    }
    if (chosen == u"chatAnnouncement") {
        // The right may have gone while the menu was open.
        if (PlimorState *now = context->app(); !now || !now->chatAttention().canAnnounce())
            co_return;
        const std::optional<QRectF> at = anchor ? std::optional<QRectF>(anchorRect) : std::nullopt;
        co_await showAnnouncementEditor(anchor, context, at);
        co_return;
    }
    // Every item offered is handled above.
    throw ApiErrorDisplay(t(u"composerUnavailable"_s));
}

QCoro::Task<> ComposerAttachments::openLibrary(QPointer<QWidget> anchor, QString initial)
{
    PlimorState *state = _context.app();
    // A library item can be sent at once without passing through the pending list, so anything
    // that waits or runs in the composer keeps the library closed.
    if (!state || _composer.sending() || _uploading || busyRecording() || _pendingPhotoMessage ||
        _composer.failedDraft())
        co_return;
    const QString userId = state->session().userId();
    // A token renewal while the library is open keeps the pick.
    const ChatOwner opened = ChatOwner::current(*state);
    QPointer<ComposerAttachments> self(this);
    const auto same = [self, state, opened] { return self && ChatOwner::current(*state) == opened; };
    const std::optional<ComposerLibrarySelection> selection =
        co_await showComposerLibrary(anchor, &_context, std::move(initial));
    if (!same() || !selection)
        co_return;
    // A text pick only goes into the field, and nothing is sent.
    if (selection->text) {
        _composer.useSuggestionOrAppend(*selection->text);
        co_return;
    }
    const JsonMap item = selection->item;
    // An external GIF has no library item to refer to by id, so its bytes are fetched, up to 2
    // MiB, and go up as an ordinary attachment that waits among the chips. Other items are sent
    // right away by their id.
    if (item[u"external"].isTrue() && string(item[u"kind"]) == u"gif") {
        QByteArray bytes = co_await readComposerImage(&_context, item, attachmentsLibraryGifLimit);
        if (!same())
            co_return;
        const AttachmentFile downloaded = AttachmentFile::fromBytes(std::move(bytes));
        // Picked while another upload began: say so rather than drop it.
        if (!co_await upload(downloaded))
            throw ApiErrorDisplay(t(u"composerBusy"_s));
        co_return;
    }
    const std::optional<Message> &reply = _composer.replyTo();
    // Content and attachments are empty, since `library_id` and `type` say what is sent. The text
    // and chips in the composer are not part of this draft.
    JsonMap draft{
        {u"content"_s, QString()},
        {u"attachment_ids"_s, JsonList()},
        {u"_attachments"_s, JsonList()},
        {u"library_id"_s, string(item[u"id"])},
        {u"type"_s, string(item[u"kind"])},
        {u"reply_to"_s, reply ? Json(reply->id()) : Json(nullptr)},
        {u"nonce"_s, userId + u"-"_s + nextNonce(*state->services().clock)},
    };
    if (!co_await _composer.submitDraft(draft))
        throw ApiErrorDisplay(t(u"composerBusy"_s));
    // Reached only when the draft ran, so a busy composer keeps its reply. The pointer is tested
    // because the composer may have gone during the send.
    if (self)
        _composer.setReplyTo(std::nullopt);
}

} // namespace plimor

#include "moc_composer_attachments.cpp"
