/*
 * Derives the gateway address from the service origin and reads the QA switch.
 */
#include "core/build_constants.h"

#include <QUrl>

namespace plimor::build {

QString gatewayUrl()
{
    QUrl url(serviceOrigin);
    // Only an http origin gives ws; other schemes become wss.
    url.setScheme(url.scheme() == u"http" ? QStringLiteral("ws") : QStringLiteral("wss"));
    url.setPath(QStringLiteral("/gateway"));
    return url.toString();
}

bool qaRuntime()
{
    return qgetenv("PLIMOR_QA_PROFILE") == "1";
}

} // namespace plimor::build
