#pragma once

#include "core/json/json.h"
#include "core/models/user.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace plimor {

class PlimorContext;

struct ProfileOpening {
    // Where the wide window's card opens; the calling control when none.
    std::optional<QRectF> anchor;
    bool full = false;
    QString initialTab = QStringLiteral("profileMain");
    // The person's member record in the open server, handed to the cards.
    std::optional<JsonMap> member;
};

// The one way every screen opens a person: the anchored card or the full
// profile in a wide window, the profile page otherwise. Completes when the
// opened surface closes.
QCoro::Task<> showProfile(QPointer<QWidget> context, PlimorContext *plimor, User user, ProfileOpening opening = {});

// Makes the profile page that the dialog and the narrow window's layer hold;
// `close` ends the surface. The profile screens register it, since they
// stand above this folder.
using ProfilePageBuilder = std::function<QWidget *(PlimorContext &context, const User &user, const QString &initialTab,
                                                   std::function<void()> close)>;
void setProfilePageBuilder(ProfilePageBuilder builder);

} // namespace plimor
