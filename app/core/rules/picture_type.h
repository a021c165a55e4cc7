#pragma once

// What a file is when it is a picture, told by its first bytes: a name can
// say anything, and a picture under any name carries what it carries.

#include <QByteArray>
#include <QString>

namespace plimor {

enum class PictureType { none, jpeg, png, gif, webp, bmp, tiff, icon, heif, avif, jpegXl };

// The picture type whose signature opens the bytes; none when they open
// with no picture's signature (text, archives, sound, video, nothing).
PictureType pictureTypeOf(const QByteArray &bytes);

// "image/jpeg" and the like; empty for none.
QString pictureMimeType(PictureType type);

// The extension a file of that type is named with ("jpg", "png", ...);
// empty for none.
QString pictureExtension(PictureType type);

} // namespace plimor
