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
// A segment "." or ".." is written "%2E" or "%2E%2E", which `QUrl` decodes
// again: the REST client refuses such a path (`ensureStaysOnPath`).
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

// Throws ApiError "invalid_path" when a segment of the path (its query left
// aside) reads "." or ".." once percent-decoded. `QUrl` decodes an escaped
// dot and the network layer then removes dot segments, so such a request
// would reach another endpoint: an id "." or ".." names nothing.
void ensureStaysOnPath(QStringView path);

} // namespace plimor
