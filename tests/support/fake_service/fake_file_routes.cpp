/*
 * Answers file downloads, the attachment policy and uploads for a FakeService out of one in-memory
 * FileStore per service. The free functions set up or read that store through filesOf(), and
 * installFileRoutes() registers the handlers, which look the same store up again on each request,
 * so a change made by a test counts from the next request on. An upload passes its checks, is
 * stored through addFakeFile() under a name made from its id, and from then on is downloaded like
 * a file a test added itself.
 */
#include "support/fake_service/fake_file_routes.h"

#include "core/json/readers.h"
#include "support/fake_service/fake_service.h"

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QObject>
#include <QUrl>

#include <memory>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

enum class FileCue { serve, fail, stall };

// The cue decides how the file route answers; failStatus is read only while the cue is fail, so
// going back to serve needs no reset of it.
struct StoredFile {
    QByteArray bytes;
    QByteArray contentType;
    FileCue cue = FileCue::serve;
    int failStatus = 404;
};

// requests is keyed by the target as sent, not by file name, so "/files/a.png" and
// "/files/a.png?thumbnail=true" are counted apart. moderation and failingUploads are used up by
// uploads; the other settings stay until set again.
struct FileStore {
    QHash<QString, StoredFile> files;
    QHash<QString, int> requests;
    qint64 uploadLimit = 26'214'400;
    std::optional<qint64> retentionDays = 30;
    QHash<QString, Json> photoEditorPublic;
    QStringList moderation;
    bool holdUploads = false;
    int failingUploads = 0;
    QList<FakeUpload> uploads;
};

// The files of each double, kept beside it for as long as it lives.
FileStore &filesOf(FakeService &service)
{
    // Each store sits behind a shared_ptr, so a reference handed out stays good when the hash
    // grows and moves its entries for another service.
    static QHash<const FakeService *, std::shared_ptr<FileStore>> stores;
    std::shared_ptr<FileStore> &store = stores[&service];
    if (!store) {
        store = std::make_shared<FileStore>();
        // The key is used as a plain address and not followed: when destroyed fires, the
        // FakeService part is already gone. Without the removal a later service at the same
        // address would start with the old one's files.
        const FakeService *key = &service;
        QObject::connect(&service, &QObject::destroyed, [key] { stores.remove(key); });
    }
    return *store;
}

// The first frame of a picture as a PNG; the bytes unchanged when they are
// not a picture the double can read. Kept for the process: the same few
// pictures are asked for by every row of a gallery.
QByteArray stillOf(const QByteArray &bytes)
{
    static QHash<QByteArray, QByteArray> stills;
    if (const auto found = stills.constFind(bytes); found != stills.constEnd())
        return *found;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QImage frame;
    if (!reader.read(&frame))
        return bytes;
    QByteArray still;
    QBuffer out(&still);
    out.open(QIODevice::WriteOnly);
    frame.save(&out, "PNG");
    // A test that sends many pictures of its own does not keep them all.
    if (stills.size() >= 64)
        stills.clear();
    stills.insert(bytes, still);
    return still;
}

} // namespace

void addFakeFile(FakeService &service, const QString &name, QByteArray bytes, QByteArray contentType)
{
    // Replacing the whole entry also puts the cue back to serve, so adding a file again ends a
    // failure or stall set for its name.
    filesOf(service).files.insert(name, StoredFile{std::move(bytes), std::move(contentType)});
}

void failFakeFile(FakeService &service, const QString &name, int status)
{
    // The [] makes an entry when there is none, so a name that was never added can be set to fail
    // too.
    StoredFile &file = filesOf(service).files[name];
    file.cue = FileCue::fail;
    file.failStatus = status;
}

void stallFakeFile(FakeService &service, const QString &name)
{
    filesOf(service).files[name].cue = FileCue::stall;
}

void serveFakeFile(FakeService &service, const QString &name)
{
    filesOf(service).files[name].cue = FileCue::serve;
}

int fakeFileRequests(FakeService &service, const QString &target)
{
    return filesOf(service).requests.value(target);
}

const FakeFormPart *FakeUpload::part(QByteArrayView name) const
{
    // The pointer leads into parts, so it holds only while this upload lives and its parts stay as
    // they are.
    for (const FakeFormPart &each : parts)
        if (each.name == name)
            return &each;
    return nullptr;
}

QString FakeUpload::field(QByteArrayView name) const
{
    const FakeFormPart *found = part(name);
    return found ? QString::fromUtf8(found->body) : QString();
}

void setFakeUploadLimit(FakeService &service, qint64 maxFileBytes)
{
    filesOf(service).uploadLimit = maxFileBytes;
}

void setFakeRetentionDays(FakeService &service, std::optional<qint64> days)
{
    filesOf(service).retentionDays = days;
}

void setFakePhotoEditorPublic(FakeService &service, const QString &channelId, Json value)
{
    filesOf(service).photoEditorPublic.insert(channelId, std::move(value));
}

void queueFakeUploadModeration(FakeService &service, const QStringList &values)
{
    filesOf(service).moderation.append(values);
}

void holdFakeUploads(FakeService &service, bool hold)
{
    filesOf(service).holdUploads = hold;
}

void failFakeUploads(FakeService &service, int count)
{
    filesOf(service).failingUploads = count;
}

QList<FakeUpload> fakeUploads(FakeService &service)
{
    return filesOf(service).uploads;
}

JsonMap fakeUploadedAttachment(FakeService &service, const QString &id)
{
    for (const FakeUpload &upload : filesOf(service).uploads)
        if (string(upload.record[u"id"]) == id)
            return upload.record.copy();
    return {};
}

void installFileRoutes(FakeService &service)
{
    FakeService *owner = &service;
    service.route("GET", u"/files/{name}"_s, [owner](const FakeRequest &request) {
        FileStore &store = filesOf(*owner);
        // A request for "/api/v1/files/a.png?thumbnail=true" is counted as
        // "/files/a.png?thumbnail=true"; nothing is decoded here, so percent escapes stay in the
        // key.
        const QString target = QString::fromLatin1(request.target).mid(request.target.indexOf("/files/"));
        // Counted before the lookup, so requests that end in an error count as well.
        ++store.requests[target];
        const auto found = store.files.constFind(request.param(u"name"_s));
        if (found == store.files.constEnd())
            return FakeReply::error(404, u"file_unavailable"_s, u"No such file"_s);
        const StoredFile &file = *found;
        if (file.cue == FileCue::fail)
            return FakeReply::error(file.failStatus, u"file_unavailable"_s, u"The file is unavailable"_s);
        const bool thumbnail = request.query.queryItemValue(u"thumbnail"_s) == u"true";
        FakeReply reply = thumbnail ? FakeReply::bytes(stillOf(file.bytes), "image/png")
                                    : FakeReply::bytes(file.bytes, file.contentType);
        if (file.cue == FileCue::stall)
            reply.stalledAfter(reply.body.size() / 2);
        return reply;
    });

    service.route("GET", u"/attachments/policy"_s,
                  service.authenticated([owner](const FakeRequest &request, const QString &) {
                      FileStore &store = filesOf(*owner);
                      JsonMap policy{{u"version"_s, qint64(1)}, {u"max_file_bytes"_s, store.uploadLimit}};
                      if (store.retentionDays)
                          policy.insert(u"file_retention_days"_s, *store.retentionDays);
                      else
                          policy.insert(u"legacy"_s, true);
                      if (request.query.hasQueryItem(u"channel_id"_s))
                          policy.insert(u"photo_editor_public"_s,
                                        store.photoEditorPublic.value(request.query.queryItemValue(u"channel_id"_s),
                                                                      Json(false)));
                      return FakeReply::json(policy);
                  }));

    service.route(
        "POST", u"/channels/{id}/attachments"_s,
        service.authenticated([owner](const FakeRequest &request, const QString &userId) {
            FileStore &store = filesOf(*owner);
            FakeUpload upload{request.param(u"id"_s), userId, request.formParts(), {}};
            const FakeFormPart *file = nullptr;
            // The first part with a file name is the file; later ones are only recorded. as_const
            // keeps the loop from detaching the list, which the pointer leads into.
            for (const FakeFormPart &part : std::as_const(upload.parts))
                if (part.fileName && !file)
                    file = &part;
            if (!file)
                return FakeReply::error(400, u"bad_request"_s, u"An upload needs a file"_s);
            // A file of exactly the limit passes. This check and the one above come before the
            // failure count, so an upload refused by them does not use up one of the failures
            // asked for.
            if (file->body.size() > store.uploadLimit)
                return FakeReply::error(413, u"file_too_large"_s, u"The file is too large"_s);
            if (store.failingUploads > 0) {
                --store.failingUploads;
                return FakeReply::error(503, u"upload_unavailable"_s, u"Uploads are unavailable"_s);
            }
            const QString id = owner->records().nextId();
            const QString fileName = QString::fromUtf8(*file->fileName);
            // The store names files by the upload's id: two uploads of one
            // name keep both.
            const QString stored = id + u"-"_s + (fileName.isEmpty() ? u"file"_s : fileName);
            const QByteArray type =
                file->contentType.isEmpty() ? QByteArray("application/octet-stream") : file->contentType;
            addFakeFile(*owner, stored, file->body, type);
            // With id "12", "a b.png" is stored as "12-a b.png" and its url ends in
            // "12-a%20b.png"; without a name both the stored name and "filename" are "12-file".
            // Encoding keeps a slash in a name from splitting the route's one {name} segment.
            JsonMap record{
                {u"id"_s, id},
                {u"filename"_s, fileName.isEmpty() ? stored : fileName},
                {u"url"_s, owner->baseUrl() + u"/files/"_s + QString::fromLatin1(QUrl::toPercentEncoding(stored))},
                {u"content_type"_s, QString::fromLatin1(type)},
                {u"size"_s, qint64(file->body.size())},
            };
            const QString moderation = store.moderation.isEmpty() ? QString() : store.moderation.takeFirst();
            if (!moderation.isEmpty())
                record.insert(u"moderation"_s, moderation);
            upload.record = record;
            // Recorded before the reply can be held, so a test sees the upload, and can fetch its
            // file, while the client still waits.
            store.uploads.append(upload);
            FakeReply reply = FakeReply::json(record.copy());
            if (store.holdUploads)
                reply.held();
            return reply;
        }));
}

} // namespace plimor::test
