#include "services/global_push_to_talk.h"

using namespace Qt::StringLiterals;

namespace plimor {

int virtualKeyFor(const QString &name)
{
    const QString upper = name.trimmed().toUpper();
    if (upper.size() >= 2 && upper.startsWith(u'F')) {
        bool number = false;
        const int index = upper.mid(1).toInt(&number);
        if (number && index >= 1 && index <= 24)
            return 111 + index;
    }
    if (upper.size() == 1 && ((upper[0] >= u'0' && upper[0] <= u'9') || (upper[0] >= u'A' && upper[0] <= u'Z')))
        return upper[0].unicode();
    if (upper == u"SPACE")
        return 32;
    if (upper == u"CAPS LOCK")
        return 20;
    if (upper == u"MOUSE4")
        return 5;
    if (upper == u"MOUSE5")
        return 6;
    return 124;
}

} // namespace plimor
