/*
 * Keeps a peer's latest usable screen demand and answers from it whether a screen's media goes
 * out; until accept() has taken one message, sends() lets everything through.
 */
#include "services/screen_demand.h"

namespace plimor {

namespace {

constexpr qsizetype maxWatched = 32;
constexpr qsizetype maxScreenId = 128;

} // namespace

bool ScreenDemand::accept(const JsonMap &message)
{
    const Json &protocol = message[u"screen_watch_protocol"];
    if (!protocol.isNumber() || protocol.toNumber() != 1)
        return false;
    const JsonList *list = message[u"screen_watch"].asList();
    if (!list || list->size() > maxWatched)
        return false;
    // Collected aside, so that an unusable item halfway through leaves the current demand
    // untouched.
    QSet<QString> watched;
    for (const Json &item : *list) {
        if (!item.isText())
            return false;
        const QString id = item.toText();
        if (id.isEmpty() || id.size() > maxScreenId)
            return false;
        watched.insert(id);
    }
    const bool save = message[u"screen_save_data"].isTrue();
    // The first demand counts as a change even with an empty list, which from then on stops every
    // screen.
    if (known && save == saveData && watched == screens)
        return false;
    screens = std::move(watched);
    saveData = save;
    known = true;
    return true;
}

bool ScreenDemand::sends(const std::optional<QString> &screenId) const
{
    if (!known)
        return true;
    return screenId && screens.contains(*screenId);
}

} // namespace plimor
