#pragma once

// Reading the public files of the product's web site (app information,
// download manifests, store metadata). They need no session: each loader
// uses a short-lived HTTP client of its own, so neither the API's headers nor
// the bearer token can ever reach these requests.

#include "core/async/clock.h"
#include "core/json/json.h"

#include <QNetworkAccessManager>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace plimor::detail {

// The whole reply of a public file must arrive within this.
inline constexpr Milliseconds publicFileLimit = std::chrono::seconds(6);

// Lets a loader's client go on the event loop: a loader finishes while its
// last reply may still be emitting a signal, and deleting the client there
// would delete the reply under it.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};
using PublicFilesClient = std::unique_ptr<QNetworkAccessManager, DeleteLater>;

PublicFilesClient makePublicFilesClient();

// GETs a public file, bypassing every cache. Gives the body's JSON object
// when the reply is a 200 that arrived whole within `publicFileLimit` and
// holds one; null for any other outcome (status, time-out, lost connection,
// a body that is not JSON or not an object). Never fails.
QCoro::Task<std::optional<JsonMap>> loadPublicObject(QNetworkAccessManager *client, QUrl url, Clock *clock);

} // namespace plimor::detail
