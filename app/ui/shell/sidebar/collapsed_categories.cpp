/*
 * Keeps which categories are folded for one server at a time and mirrors that list into the
 * preferences as JSON text. follow() switches the server and replaces the list in memory; toggle()
 * changes that list and writes all of it under the key of the server follow() last saw, so
 * follow() has to run first.
 */
#include "ui/shell/sidebar/collapsed_categories.h"

#include "core/async/async.h"
#include "core/json/json.h"
#include "core/json/readers.h"
#include "data/preferences/preference_store.h"

namespace plimor {

using namespace Qt::StringLiterals;

CollapsedCategories::CollapsedCategories(std::shared_ptr<PreferenceStore> preferences)
    : _preferences(std::move(preferences))
{}

QString CollapsedCategories::preferenceKey(const QString &guildId)
{
    return u"collapsed:"_s + guildId;
}

void CollapsedCategories::follow(const std::optional<QString> &guildId)
{
    if (guildId == _shownGuildId)
        return;
    _shownGuildId = guildId;
    _ids.clear();
    if (!guildId || !_preferences || !_preferences->isLoaded())
        return;
    const std::optional<QString> stored = _preferences->text(preferenceKey(*guildId));
    if (!stored)
        return;
    // A damaged value reads as nothing folded rather than failing the view.
    Json list;
    try {
        list = decodeJson(stored->toUtf8());
    } catch (const JsonDecodeError &) {
        return;
    }
    // The qualifier is needed because the member of the same name would hide the function.
    // Duplicates are dropped because toggle() removes one entry only, and a second copy would keep
    // the category folded.
    for (const QString &id : plimor::_ids(list))
        if (!_ids.contains(id))
            _ids.append(id);
}

void CollapsedCategories::toggle(const QString &categoryId)
{
    if (!_ids.removeOne(categoryId))
        _ids.append(categoryId);
    if (!_shownGuildId || !_preferences || !_preferences->isLoaded())
        return;
    JsonList list;
    for (const QString &id : _ids)
        list.append(id);
    runInBackground(_preferences->setText(preferenceKey(*_shownGuildId), QString::fromUtf8(encodeJson(list))),
                    u"collapsed categories"_s);
}

} // namespace plimor
