#include "ui/kit/images/svg_pictures.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QSvgRenderer>

namespace plimor {

QSvgRenderer &svgPicture(const QString &resourcePath)
{
    // They go with the application object, not at process exit.
    static QHash<QString, QPointer<QSvgRenderer>> pictures;
    QPointer<QSvgRenderer> &picture = pictures[resourcePath];
    if (!picture)
        picture = QFile::exists(resourcePath) ? new QSvgRenderer(resourcePath, QCoreApplication::instance())
                                              : new QSvgRenderer(QCoreApplication::instance());
    return *picture;
}

} // namespace plimor
