/*
 * Compares two member records by the name of the user in each; names differing only in case tie.
 */
#include "core/rules/member_order.h"

#include "core/models/user.h"

namespace plimor {

using namespace Qt::StringLiterals;

int memberNameOrder(const JsonMap &a, const JsonMap &b)
{
    const QString left = User(object(a[u"user"])).name().toLower();
    const QString right = User(object(b[u"user"])).name().toLower();
    return QString::compare(left, right, Qt::CaseSensitive);
}

} // namespace plimor
