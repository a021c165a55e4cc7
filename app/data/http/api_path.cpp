#include "data/http/api_path.h"

#include "data/http/api_error.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

QString encodedSegment(QStringView segment)
{
    // Escaped so that the path keeps its shape; the client still refuses it
    // before sending, since the escape does not survive `QUrl`.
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

void ensureStaysOnPath(QStringView path)
{
    qsizetype end = path.size();
    for (const QChar mark : {u'?', u'#'}) {
        if (const qsizetype at = path.indexOf(mark); at >= 0 && at < end)
            end = at;
    }
    for (const QStringView segment : path.left(end).split(u'/')) {
        const QString decoded = QUrl::fromPercentEncoding(segment.toUtf8());
        if (decoded == u"." || decoded == u"..")
            throw ApiError(u"invalid_path"_s, u"An id of \".\" or \"..\" names nothing"_s);
    }
}

} // namespace plimor
