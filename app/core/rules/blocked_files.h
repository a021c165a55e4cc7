#pragma once

#include <QString>

namespace plimor {

// Whether a file name must not be sent as an attachment: a script or
// installer extension, also when hidden behind trailing full stops and spaces
// (which Windows drops) or followed by an alternate data stream name.
bool executableAttachment(const QString &fileName);

} // namespace plimor
