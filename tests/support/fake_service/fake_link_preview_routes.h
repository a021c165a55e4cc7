#pragma once

// The service's link previews: GET "/link-preview?url=…" answers the preview
// configured for that address (404 for any other), and the image proxy
// "/link-preview/image" answers a small PNG for every picture it is asked
// for.

#include "core/json/json.h"

#include <QString>

namespace plimor::test {

class FakeService;

// From now on GET "/link-preview" answers `preview` for exactly `url`.
void addFakeLinkPreview(FakeService &service, const QString &url, JsonMap preview);
// The address of a picture behind the service's proxy, as the service
// writes it into a preview's "image_url".
QString fakeLinkPreviewImageUrl(FakeService &service, const QString &name);
// The PNG the proxy answers.
QByteArray fakeLinkPreviewPicture();

} // namespace plimor::test
