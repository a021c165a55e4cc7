#pragma once

// A picture rebuilt from what draws it: the segments or chunks its decoder
// needs, in their order, and nothing else (no text, camera, place, profile
// or anything after the end marker). The orientation is read, not kept.

#include "core/rules/picture_type.h"

#include <QByteArray>

#include <optional>

namespace plimor {

struct RebuiltPicture {
    QByteArray bytes;
    // The EXIF orientation (1 to 8) the original asked a viewer to apply.
    int orientation = 1;
    // The pixels are in a colour space of their own (a profile, primaries,
    // a gamma, an Adobe transform, four components): the copy dropped what
    // says so, so its colours are right only once converted.
    bool ownColours = false;
    bool moving = false;
};

// JPEG, PNG, GIF and WebP; none for other types and for a file that ends
// early or whose structure does not hold.
std::optional<RebuiltPicture> rebuiltPicture(const QByteArray &bytes, PictureType type);

// The orientation record of a TIFF block (EXIF's body), or 1.
int exifOrientation(const QByteArray &tiff);

// A JPEG application segment carrying the orientation and nothing else.
QByteArray orientationSegment(int orientation);

} // namespace plimor
