#pragma once

// TEMPORARY stand-in until the REST client's path helper lands; replaced on merge.

#include <QString>
#include <QStringView>
#include <QUrl>

#include <initializer_list>

namespace plimor {

inline QString apiPath(std::initializer_list<QStringView> segments)
{
    QString path;
    for (QStringView segment : segments)
        path += u'/' + QString::fromUtf8(QUrl::toPercentEncoding(segment.toString(), "@"));
    return path;
}

} // namespace plimor
