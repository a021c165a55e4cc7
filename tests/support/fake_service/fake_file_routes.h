#pragma once

// The service's file store as far as pictures need it: files under
// "/files/{name}", the still first frame of a picture for "thumbnail=true",
// how often each URL was asked for, and failures and stalls on cue. Also the
// attachment side: the sharing policy and the uploads into a channel, whose
// files the store then serves.

#include "core/json/json.h"
#include "support/fake_service/fake_http.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace plimor::test {

class FakeService;

// Stores (or replaces) a file; its URL is service.baseUrl() + "/files/" + name.
void addFakeFile(FakeService &service, const QString &name, QByteArray bytes,
                 QByteArray contentType = "application/octet-stream");
// From now on the file is answered with this status and the service's error
// envelope ("file_unavailable").
void failFakeFile(FakeService &service, const QString &name, int status = 404);
// From now on the head and half the body go out, the rest waits for
// `FakeService::releaseHeld`.
void stallFakeFile(FakeService &service, const QString &name);
// Back to serving the file as stored.
void serveFakeFile(FakeService &service, const QString &name);
// Requests that reached the file store for this target below "/api/v1", path
// and query exactly as sent ("/files/a.png?thumbnail=true").
int fakeFileRequests(FakeService &service, const QString &target);

// One POST "/channels/{id}/attachments" as the double read it.
struct FakeUpload {
    QString channelId;
    QString userId;
    // Every part in order; the file part is the one with a file name.
    QList<FakeFormPart> parts;
    // The reply's attachment record.
    JsonMap record;

    // The first part of this name; null when there is none.
    const FakeFormPart *part(QByteArrayView name) const;
    // A text field's value; empty when absent.
    QString field(QByteArrayView name) const;
};

// The policy GET "/attachments/policy" answers: "version" 1, "max_file_bytes"
// (25 MiB unless set), "file_retention_days" (30 unless set; none makes the
// reply a legacy one) and, for a query naming a channel, that channel's
// "photo_editor_public" (false unless set; any value, null included).
void setFakeUploadLimit(FakeService &service, qint64 maxFileBytes);
void setFakeRetentionDays(FakeService &service, std::optional<qint64> days);
void setFakePhotoEditorPublic(FakeService &service, const QString &channelId, Json value);
// The "moderation" of the next uploads' records, one value per upload in
// order; an empty value leaves the field out.
void queueFakeUploadModeration(FakeService &service, const QStringList &values);
// Uploads wait with their replies until `FakeService::releaseHeld` while set.
void holdFakeUploads(FakeService &service, bool hold);
// The next `count` uploads fail with 503 "upload_unavailable"; nothing of
// them is stored.
void failFakeUploads(FakeService &service, int count);
// The uploads taken so far, in order.
QList<FakeUpload> fakeUploads(FakeService &service);
// An uploaded attachment's record by its id; empty when unknown.
JsonMap fakeUploadedAttachment(FakeService &service, const QString &id);

} // namespace plimor::test
