#pragma once

#include <QString>

#include <optional>

namespace plimor {

// Where a help article's or ticket's picture may be loaded from, judged on
// the address as resolved (a relative path on the help centre's host, dot
// segments removed): https on the help centre's host, or the service's own
// origin. None for anything else ("http:", "data:", other hosts), which
// shows the picture's alternative text instead.
std::optional<QString> helpPictureUrl(const QString &target, const QString &helpHost, const QString &serviceOrigin);

} // namespace plimor
