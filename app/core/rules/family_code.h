#pragma once

#include <QString>
#include <QStringView>

namespace plimor {

// A family link code as it is shown, typed and sent: capitals and digits
// without the look-alikes I, O, 0 and 1, at most twelve of them, in groups of
// four joined by "-". Anything else in the text is dropped, so any input gives
// a code, possibly the empty text.
QString familyCode(QStringView text);

} // namespace plimor
