#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace plimor {

enum class QrActionKind {
    profile,
    invite,
    webLogin,
    login,
    // A user id to add as a friend; the trailing "_" only keeps the keyword
    // out, the text form is "QrActionKind.friend".
    friend_,
};

// "QrActionKind." followed by the kind's name.
QString qrActionKindText(QrActionKind kind);

// What a scanned QR code asks for: open a profile or an invite, sign in on
// the web or on another device, or add a friend. Only the product's own link
// forms are actions; any other text scanned by the camera is none.
struct PlimorQrAction {
    QrActionKind kind;
    // The user name, invite code, sign-in code or user id.
    QString id;
    // The sign-in key; only a login carries one.
    QString key;

    static std::optional<PlimorQrAction> parse(QStringView text);

    friend bool operator==(const PlimorQrAction &, const PlimorQrAction &) = default;
};

} // namespace plimor
