#pragma once

// What an uploaded picture is for, and how large it is worth sending for
// that. Shared by the REST client's uploads and the chat composer's.

#include <QSize>
#include <QString>

#include <optional>

namespace plimor {

// The purpose of a REST upload path ("attachment", "avatar", "banner",
// "guild_icon", "guild_banner", "emoji", "sticker", "promotion"), or none. The path has
// no host and no query; a path with a query has no purpose.
std::optional<QString> mediaPurposeForUpload(const QString &path);

// Whether a file name is one the re-encoder takes: jpg, jpeg, png or webp,
// by the text after the last dot (the whole name without one). Never GIF.
bool compressibleImage(const QString &fileName);

// The size a picture of `width` × `height` is sent at for `purpose`: bounded
// by the purpose's limit, never enlarged, no side below 1.
QSize usefulImageSize(int width, int height, const QString &purpose);

} // namespace plimor
