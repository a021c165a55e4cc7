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
// recognised (one character, two from four on), then "•••@" and the domain.
// The empty text when the address does not have one "@" between a local part
// and a domain.
QString maskGuardianEmail(QStringView email);

} // namespace plimor
