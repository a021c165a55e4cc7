/*
 * Keeps one table of view makers by name; registering a name again replaces its maker, and an
 * empty maker counts as none.
 */
#include "ui/kit/slots/view_registry.h"

#include <QHash>

namespace plimor {

namespace {

QHash<QString, RegisteredViewMaker> &makers()
{
    // Built on first use, so registration does not depend on the order of static initialisation.
    static QHash<QString, RegisteredViewMaker> registered;
    return registered;
}

} // namespace

void registerView(const QString &name, RegisteredViewMaker maker)
{
    makers().insert(name, std::move(maker));
}

QWidget *makeRegisteredView(PlimorContext &context, const QString &name)
{
    const auto found = makers().constFind(name);
    if (found == makers().constEnd() || !*found)
        return nullptr;
    return (*found)(context);
}

} // namespace plimor
