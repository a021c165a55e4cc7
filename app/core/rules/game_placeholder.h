#pragma once

#include <QString>

namespace plimor {

// The seed of a game's generated cover: the same for names that differ only
// in case or surrounding spaces. 31 bits.
int gamePlaceholderHash(const QString &name);

// What the cover writes: the first two characters a person sees of a
// one-word name, the first of each of the first two words otherwise, in
// upper case; "?" for a blank name.
QString gamePlaceholderInitials(const QString &name);

// Grid columns for a width in logical pixels: cards about 160 wide with
// 12 between them, two to five of them, two to three on a phone.
int registeredGameColumns(double width, bool phone = false);

} // namespace plimor
