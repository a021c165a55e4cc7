#include "ui/kit/images/svg_pictures.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QSvgRenderer>

namespace plimor {

namespace {

// They go with the application object, not at process exit.
QHash<QString, QPointer<QSvgRenderer>> &pictures()
{
    static QHash<QString, QPointer<QSvgRenderer>> held;
    return held;
}

} // namespace

QSvgRenderer &svgPicture(const QString &resourcePath)
{
    QPointer<QSvgRenderer> &picture = pictures()[resourcePath];
    if (!picture) {
        picture = QFile::exists(resourcePath) ? new QSvgRenderer(resourcePath, QCoreApplication::instance())
                                              : new QSvgRenderer(QCoreApplication::instance());
        // Named by its path, so that what the application still holds can
        // be told apart.
        picture->setObjectName(resourcePath);
    }
    return *picture;
}

void releaseSvgPicture(const QString &resourcePath)
{
    delete pictures().take(resourcePath).data();
}

} // namespace plimor
