#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace plimor {

class PreferenceStore;

// The categories folded away in the open server's sidebar. Each server keeps
// its own set under "collapsed:" + its id in the device's preferences, so a
// fold survives switching servers and restarting; without a loaded store the
// set lives in memory only.
class CollapsedCategories {
public:
    explicit CollapsedCategories(std::shared_ptr<PreferenceStore> preferences);

    static QString preferenceKey(const QString &guildId);

    // Loads the stored set when the open server changed since the last call.
    void follow(const std::optional<QString> &guildId);
    // Folds or unfolds one category of the shown server and stores the whole
    // set; a failed write is only logged, the fold holds for this run.
    void toggle(const QString &categoryId);
    bool contains(const QString &categoryId) const { return _ids.contains(categoryId); }
    // In the order the categories were folded.
    const QList<QString> &ids() const { return _ids; }
    const std::optional<QString> &shownGuildId() const { return _shownGuildId; }

private:
    std::shared_ptr<PreferenceStore> _preferences;
    QList<QString> _ids;
    std::optional<QString> _shownGuildId;
};

} // namespace plimor
