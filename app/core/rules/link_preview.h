#pragma once

// Which links of a chat message get a preview, and whether a preview's image
// is drawn blurred. Fetching and drawing previews happen elsewhere.

#include "core/json/json.h"

#include <QList>
#include <QString>

namespace plimor {

// The URLs to preview for a message text: at most three, in order of
// appearance, without duplicates (links differing only by fragment are the
// same). Links in code, in spoilers, with user information or to the
// product's own invite pages are left out.
QList<QString> messagePreviewUrls(const QString &content);

// Whether the image of `preview` (the service's preview record) is blurred.
// `filter` is the viewer's sensitive-content filter ("blur_all",
// "blur_strangers" or anything else for none), `teen` whether the viewer is a
// teen, `trusted` whether the author is the viewer or a friend, and `url` the
// link the preview belongs to.
bool linkPreviewBlurred(const JsonMap &preview, const QString &filter, bool teen, bool trusted, const QString &url);

// Whether a host belongs to one of the maker's own sites.
bool houseLinkHost(const QString &host);

} // namespace plimor
