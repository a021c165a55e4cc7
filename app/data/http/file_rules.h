#pragma once

// Pure rules of the file transfers: the MIME type an upload is labelled with,
// and the mapping of media links on the product's own hosts onto the
// configured service host.

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace plimor {

// By the text after the last dot of the lower-cased name (a name without a
// dot counts whole); "application/octet-stream" for anything unknown.
QString mimeForFilename(const QString &fileName);

// The type an upload is sent with: a picture's from its signature, anything
// else from the system's MIME database (content and name together);
// "application/octet-stream" only for what it does not know.
QString mimeForUpload(const QString &fileName, const QByteArray &bytes);

// A link to the product's own https hosts under "/api/v1/" or
// "/assets/conteudo/" moved onto the scheme, host and port of `baseUrl`;
// any other link unchanged.
QUrl houseMediaTarget(const QUrl &baseUrl, const QUrl &target);

// Where a picture that a record names may be loaded from: the link (a bare
// path lands on the service) moved by houseMediaTarget, when it then lies on
// the origin of `baseUrl` under its API path or "/assets/conteudo/", without
// user information or a climb out; empty for anywhere else. Every view that
// loads a remote picture asks this one rule, so no record makes a reader
// connect to a host of its choosing.
QString serviceMediaUrl(const QUrl &baseUrl, const QString &url);

} // namespace plimor
