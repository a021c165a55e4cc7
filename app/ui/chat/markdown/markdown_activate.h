#pragma once

#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace plimor {

class PlimorContext;

// What a tapped link of a message text does. A spoiler link shows the
// text's spoilers; a profile link opens that member's profile at `anchor`
// (nobody when no member matches); web links that are not message links
// open in the browser (https only); every other link goes to the state's
// link handling as text written by someone else, which never approves a
// sign-in or takes a QR action. Failures show as error toasts.
void activateMarkdownLink(QWidget *view, PlimorContext &context, const QString &target, std::optional<QRectF> anchor,
                          const std::function<void()> &revealSpoilers);

} // namespace plimor
