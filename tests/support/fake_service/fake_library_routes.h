#pragma once

// The media library's writes beyond favourites: server stickers added by
// upload and removed, and reports of library items; and the pictures the
// library serves under "/media-lib/files/{name}".

#include "core/json/json.h"
#include "support/fake_service/fake_http.h"

#include <QList>
#include <QString>

namespace plimor::test {

class FakeService;

// One POST "/guilds/{id}/stickers" as the double read it.
struct FakeStickerUpload {
    QString guildId;
    QString userId;
    QList<FakeFormPart> parts;
};

// The "moderation" the next sticker uploads are answered with ("approved",
// "pending", ...); "pending" unless set. An approved sticker joins the
// "stickers" library in the category "community".
void setFakeStickerModeration(FakeService &service, const QString &moderation);
QList<FakeStickerUpload> fakeStickerUploads(FakeService &service);
// The reports POSTed to "/media-lib/items/{id}/report": {"item_id",
// "user_id", "reason", "message_id"}.
QList<JsonMap> fakeLibraryReports(FakeService &service);

// The URL under which the double serves a small picture named `name`
// ("missing-…" names answer 404).
QString fakeLibraryFileUrl(FakeService &service, const QString &name);

} // namespace plimor::test
