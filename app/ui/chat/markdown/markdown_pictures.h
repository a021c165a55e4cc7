#pragma once

#include "ui/chat/markdown/markdown_nodes.h"

#include <QString>

#include <optional>

namespace plimor {

// The built-in pictures a custom emoji may name ("asset:" addresses).
const QStringList &markdownAssetPictures();

// Where a picture of a message text is loaded from, or none: then its
// alternative text shows and nothing is requested. Only the pictures the
// conversion made from the server's custom emoji load, and only from the
// service's own origin (after moving the product's media links there) or
// from the built-in pictures listed above. Whatever the author wrote, on
// any host, as "data:" or "file:", stays text.
std::optional<QString> markdownPictureUrl(const MarkdownNode &image, const QString &apiBase);

} // namespace plimor
