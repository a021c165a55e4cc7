#include "core/rules/plain_url_path.h"

#include <QStringDecoder>
#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace plimor {

namespace {

bool plainSegment(const QString &encoded)
{
    const QByteArray bytes = QByteArray::fromPercentEncoding(encoded.toLatin1());
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(bytes);
    if (utf8.hasError() || decoded.isEmpty() || decoded == u"." || decoded == u"..")
        return false;
    for (const QChar c : decoded)
        if (c == u'/' || c == u'\\' || c == u';' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

} // namespace

bool plainUrlPath(const QUrl &url)
{
    const QString encoded = url.path(QUrl::FullyEncoded);
    if (!encoded.startsWith(u'/'))
        return false;
    // What goes on the wire must decode to what Qt itself holds: a code
    // point Qt cannot encode as written goes out as another.
    if (QString::fromUtf8(QByteArray::fromPercentEncoding(encoded.toLatin1())) != url.path(QUrl::FullyDecoded))
        return false;
    const QStringList segments = encoded.mid(1).split(u'/');
    return std::all_of(segments.cbegin(), segments.cend(), plainSegment);
}

} // namespace plimor
