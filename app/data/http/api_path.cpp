#include "data/http/api_path.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

QString encodedSegment(QStringView segment)
{
    // "." and ".." would be removed or climb a level when the URL is
    // normalised; escaped, they stay a segment of their own.
    if (segment == u"." || segment == u"..")
        return u"%2E"_s.repeated(segment.size());
    // Qt leaves exactly the unreserved characters unescaped.
    return QString::fromLatin1(QUrl::toPercentEncoding(segment.toString()));
}

template <typename Segments>
QString joinedPath(const Segments &segments)
{
    QString path;
    for (const QStringView segment : segments)
        path += u'/' + encodedSegment(segment);
    return path;
}

} // namespace

QString apiPath(std::initializer_list<QStringView> segments)
{
    return joinedPath(segments);
}

QString apiPath(const QList<QStringView> &segments)
{
    return joinedPath(segments);
}

} // namespace plimor
