#pragma once

#include <QString>

namespace plimor {

// A log line with every secret of a session taken out: whole SDP bodies,
// ICE user fragments and passwords, fingerprints, and the user and password
// of TURN server addresses. Media engines print these at debug levels; the
// line that leaves the plugin must never carry them.
QString redactLogLine(const QString &line);

// A TURN server address with its credentials percent-encoded into the user
// part ("turn://user:pass@host:port?transport=udp"), so that a password
// holding ':' or '@' cannot change where the address points.
QString turnServerAddress(const QString &url, const QString &username, const QString &credential);

} // namespace plimor
