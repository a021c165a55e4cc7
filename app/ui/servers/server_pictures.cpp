/*
 * Lets the person choose an image file and turns it into an upload without its metadata.
 * pickServerPicture gets the path and hands it to readServerPicture, which runs readAndClean on a
 * worker. The worker reports trouble as a Refusal, and the coroutine turns that into a translated
 * error once the work is done, so the context is never used on the worker.
 */
#include "ui/servers/server_pictures.h"

#include "services/media_compression.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/file_choice.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/servers/picked_picture.h"

#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

enum class Refusal { none, tooLarge, unreadable, unsafe };

// `file` is filled only when `refusal` is none.
struct ReadPicture {
    HttpApi::UploadFile file;
    Refusal refusal = Refusal::none;
};

// A missing file has size 0 and passes the first check, then fails to open and counts as
// unreadable.
ReadPicture readAndClean(const QString &path)
{
    ReadPicture read;
    if (QFileInfo(path).size() > serverPictureLimit) {
        read.refusal = Refusal::tooLarge;
        return read;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        read.refusal = Refusal::unreadable;
        return read;
    }
    // The file may have grown since it was measured.
    const QByteArray bytes = file.read(serverPictureLimit + 1);
    // The limit is 8388608 bytes and the read stops at 8388609, so one byte too many is enough to
    // tell.
    if (bytes.size() > serverPictureLimit) {
        read.refusal = Refusal::tooLarge;
        return read;
    }
    const std::optional<CompressedMedia> clean = pictureWithoutMetadata(bytes, QFileInfo(path).fileName());
    if (!clean) {
        read.refusal = Refusal::unsafe;
        return read;
    }
    read.file = HttpApi::UploadFile{clean->bytes, clean->filename};
    return read;
}

} // namespace

QCoro::Task<HttpApi::UploadFile> readServerPicture(PlimorContext *plimor, QString path)
{
    QFuture<ReadPicture> work = QtConcurrent::run([path] { return readAndClean(path); });
    const ReadPicture read = co_await work;
    switch (read.refusal) {
    case Refusal::none:
        break;
    case Refusal::tooLarge:
        throw ApiErrorDisplay(plimor->t(u"pictureTooLarge"_s));
    case Refusal::unreadable:
        throw ApiErrorDisplay(plimor->t(u"serverPictureUnsafe"_s));
    case Refusal::unsafe:
        throw ApiErrorDisplay(plimor->t(u"serverPictureUnsafe"_s));
    }
    co_return read.file;
}

QCoro::Task<std::optional<HttpApi::UploadFile>> pickServerPicture(QPointer<QWidget> from, PlimorContext *plimor,
                                                                  QString pickerName, QStringList extensions)
{
    if (!from)
        co_return std::nullopt;
    QStringList patterns;
    // Extensions come without a dot: "png" and "gif" give "*.png *.gif".
    for (const QString &extension : extensions)
        patterns << u"*."_s + extension;
    FileChoice choice;
    choice.objectName = pickerName;
    choice.nameFilter = plimor->t(u"imageFiles"_s) + u" ("_s + patterns.join(u' ') + u')';
    const QStringList chosen = co_await chooseFilesToOpen(from, choice);
    // The widget may have gone while the chooser was open, so it is checked again.
    if (chosen.isEmpty() || !from)
        co_return std::nullopt;
    co_return co_await readServerPicture(plimor, chosen.first());
}

} // namespace plimor
