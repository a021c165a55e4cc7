#pragma once

// Whether a server reads an address's path as the client checked it. A path
// that only looks as if it stays in a folder can lead elsewhere once a
// server decodes it, resolves its dot segments, or drops the ";" parameters
// of a segment, so a rule on the path holds only for a plain one.

class QUrl;

namespace plimor {

// True when the path, fully decoded, is UTF-8 that reads as Qt reads it,
// and is made of plain segments: none empty, "." or "..", none holding a
// slash or backslash that decoding made, a ";", or a control character.
// Decoding and resolving such a path changes nothing.
bool plainUrlPath(const QUrl &url);

} // namespace plimor
