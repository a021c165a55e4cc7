#include "services/chat_video.h"

#include <QFile>

#include <stdexcept>

namespace plimor {

void MediaCompressionCancel::cancel()
{
    if (_cancelled)
        return;
    _cancelled = true;
    Q_EMIT cancelRequested();
}

// Stand-in until the rules land: nothing is worth re-encoding.
bool chatVideoNeedsCompression(const QString &, qint64, qint64)
{
    return false;
}

QCoro::Task<CompressedMedia> compressChatVideo(QString path, QString filename, bool,
                                               std::shared_ptr<MediaCompressionCancel> cancel,
                                               std::function<void(double)>)
{
    if (cancel && cancel->cancelled())
        throw MediaCompressionCancelled();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()).toStdString());
    co_return CompressedMedia{file.readAll(), filename};
}

} // namespace plimor

#include "moc_chat_video.cpp"
