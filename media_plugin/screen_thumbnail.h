#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace plimor {

// The box every desktop source's thumbnail fills.
inline constexpr QSize thumbnailBox{320, 180};

// The image scaled to cover `box` (the larger of the two ratios, the scaled
// size rounded up), centred, the overflow cut equally on both sides; an
// image of the box's size is drawn as it is.
QImage coverImage(const QImage &image, QSize box);

// The image covered to the thumbnail box, as TIFF; empty for a null image.
QByteArray thumbnailBytes(const QImage &image);

} // namespace plimor
