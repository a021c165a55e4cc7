#pragma once

// A picture the person picked for a server (icon, banner, emoji), read for
// its upload. The REST client's upload hook then cleans it by its bytes.

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

namespace plimor {

class PlimorContext;

struct PickedPicture {
    QString fileName;
    QByteArray bytes;
};

// Icons and banners: the service's own limit.
inline constexpr qint64 serverPictureLimit = 8 * 1024 * 1024;

// Reads the file on a worker once its size is known to be within `limit`.
// Fails with ApiErrorDisplay (the text of "pictureTooLarge") for a larger
// file and with ApiError "picture_not_cleaned" for one that cannot be read
// or whose bytes are no picture, whatever its name says.
QCoro::Task<PickedPicture> readPickedPicture(PlimorContext *context, QString path, qint64 limit = serverPictureLimit);

} // namespace plimor
