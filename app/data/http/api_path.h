#pragma once

// Request paths built from segments. An id or a name taken from data becomes
// exactly one segment: a "/", "?" or "#" inside it cannot reach another
// endpoint or turn into a query.

#include <QList>
#include <QString>
#include <QStringView>

#include <initializer_list>

namespace plimor {

// "/" followed by the segments joined with "/", each percent-encoded as UTF-8
// except for the unreserved characters (letters, digits, "-", ".", "_", "~").
// A segment "." or ".." is encoded too, so it never moves up the path.
// apiPath({u"channels", channelId, u"messages"}) gives
// "/channels/12%2F3/messages" for the id "12/3".
QString apiPath(std::initializer_list<QStringView> segments);
QString apiPath(const QList<QStringView> &segments);

// The same for callers inside coroutines, where g++ 12 cannot keep a braced
// list in the frame: apiPathOf(u"channels"_s, channelId, u"messages"_s).
template <typename... Segments>
QString apiPathOf(const Segments &...segments)
{
    return apiPath(QList<QStringView>{QStringView(segments)...});
}

} // namespace plimor
