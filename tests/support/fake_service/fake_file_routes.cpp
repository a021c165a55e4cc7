#include "support/fake_service/fake_file_routes.h"

#include "support/fake_service/fake_service.h"

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QObject>

#include <memory>

namespace plimor::test {

using namespace Qt::StringLiterals;

namespace {

enum class FileCue { serve, fail, stall };

struct StoredFile {
    QByteArray bytes;
    QByteArray contentType;
    FileCue cue = FileCue::serve;
    int failStatus = 404;
};

struct FileStore {
    QHash<QString, StoredFile> files;
    QHash<QString, int> requests;
};

// The files of each double, kept beside it for as long as it lives.
FileStore &filesOf(FakeService &service)
{
    static QHash<const FakeService *, std::shared_ptr<FileStore>> stores;
    std::shared_ptr<FileStore> &store = stores[&service];
    if (!store) {
        store = std::make_shared<FileStore>();
        const FakeService *key = &service;
        QObject::connect(&service, &QObject::destroyed, [key] { stores.remove(key); });
    }
    return *store;
}

// The first frame of a picture as a PNG; the bytes unchanged when they are
// not a picture the double can read.
QByteArray stillOf(const QByteArray &bytes)
{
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
    return still;
}

} // namespace

void addFakeFile(FakeService &service, const QString &name, QByteArray bytes, QByteArray contentType)
{
    filesOf(service).files.insert(name, StoredFile{std::move(bytes), std::move(contentType)});
}

void failFakeFile(FakeService &service, const QString &name, int status)
{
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

void installFileRoutes(FakeService &service)
{
    FakeService *owner = &service;
    service.route("GET", u"/files/{name}"_s, [owner](const FakeRequest &request) {
        FileStore &store = filesOf(*owner);
        const QString target = QString::fromLatin1(request.target).mid(request.target.indexOf("/files/"));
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
}

} // namespace plimor::test
