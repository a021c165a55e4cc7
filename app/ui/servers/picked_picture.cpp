#include "ui/servers/picked_picture.h"

#include "core/rules/picture_type.h"
#include "data/http/api_error.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/theme/plimor_context.h"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Empty bytes for a file that cannot be read; at most `limit` + 1 bytes, so
// that a file grown since its size was read is still told apart.
QByteArray readAtMost(const QString &path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(limit + 1);
}

} // namespace

QCoro::Task<PickedPicture> readPickedPicture(PlimorContext *context, QString path, qint64 limit)
{
    const QString tooLarge = context->t(u"pictureTooLarge"_s);
    const QFileInfo info(path);
    if (info.size() > limit)
        throw ApiErrorDisplay(tooLarge);
    PickedPicture picture;
    picture.fileName = info.fileName();
    picture.bytes = co_await QtConcurrent::run(readAtMost, path, limit);
    if (picture.bytes.size() > limit)
        throw ApiErrorDisplay(tooLarge);
    if (pictureTypeOf(picture.bytes) == PictureType::none)
        throw ApiError(u"picture_not_cleaned"_s, u"The file is no picture"_s);
    co_return picture;
}

} // namespace plimor
