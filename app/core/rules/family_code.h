#pragma once

#include <QString>
#include <QStringView>

namespace plimor {

// A family link code as it is shown, typed and sent: capitals and digits
// without the look-alikes I, O, 0 and 1, at most twelve of them, in groups of
// four joined by "-". Anything else in the text is dropped, so any input gives
// a code, possibly the empty text.
QString familyCode(QStringView text);

// A guardian's e-mail as a teen is shown it: enough of the local part to be
// recognised (its first two characters, or its only one), then "•••@" and the
// domain as it stands, even an empty one. The empty text when the address does
// not have exactly one "@" with a local part before it.
QString maskGuardianEmail(QStringView email);

} // namespace plimor
