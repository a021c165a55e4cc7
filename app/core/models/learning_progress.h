#pragma once

// The guided learning tour: which profile the user chose, where they are and
// what they have finished. It is kept in the server-side settings record, so
// every transition gives a new value and the old one stays as it was.

#include "core/json/json.h"

#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace plimor {

struct LearningStep {
    QString id;
    // The main window's page key that finishes the step.
    QString page;
    // The settings section that finishes it, or empty.
    QString section;

    // "settings:" and the section for a settings step, else the page key.
    QString target() const;

    friend bool operator==(const LearningStep &, const LearningStep &) = default;
};

class LearningProgress {
public:
    // The four profiles a user may choose, in the order the tour offers them.
    static const QList<QString> &profiles();
    static bool isProfile(const QString &name);

    // The empty progress: no profile, nothing done.
    LearningProgress();
    LearningProgress(QString profile, bool invited, bool simple, bool active, int cursor, QSet<QString> done,
                     QSet<QString> skipped);

    // Reads the stored form leniently; anything unexpected falls back.
    static LearningProgress fromJson(const Json &value);
    // The stored form; done and skipped as sorted lists so the record is stable.
    JsonMap toJson() const;

    const QString &profile() const { return _data->profile; }
    bool invited() const { return _data->invited; }
    bool simple() const { return _data->simple; }
    bool active() const { return _data->active; }
    int cursor() const { return _data->cursor; }
    const QSet<QString> &done() const { return _data->done; }
    const QSet<QString> &skipped() const { return _data->skipped; }

    // The five basic steps, then the chosen profile's two.
    QList<LearningStep> steps() const;
    LearningStep current() const;
    // The guide step is keyed by the profile, so a guide read for one profile
    // does not count for another; every other step is shared.
    QString keyFor(const LearningStep &step) const;
    bool isDone(const LearningStep &step) const { return _data->done.contains(keyFor(step)); }
    int completed() const;
    bool certified() const;

    struct Changes {
        std::optional<bool> active;
        std::optional<int> cursor;
        std::optional<QSet<QString>> done;
        std::optional<bool> invited;
        std::optional<QString> profile;
        std::optional<bool> simple;
        std::optional<QSet<QString>> skipped;
    };
    // The cursor is taken as given, not clamped.
    LearningProgress copy(const Changes &changes) const;
    // Throws std::invalid_argument for a name outside the four profiles.
    LearningProgress choose(const QString &profile) const;
    LearningProgress start() const;
    LearningProgress pause() const;
    LearningProgress dismiss() const;
    LearningProgress next() const;
    LearningProgress skip() const;
    LearningProgress back() const;
    // Called whenever a page or settings section is shown; `guideOpen` is
    // true only while the learning page shows the profile's guide.
    LearningProgress observe(bool guideOpen, const QString &page, const QString &section) const;

    // Transitions that change nothing give back this very value, so a caller
    // can tell whether there is anything to save.
    bool isSameAs(const LearningProgress &other) const { return _data == other._data; }
    friend bool operator==(const LearningProgress &a, const LearningProgress &b);

private:
    struct Data {
        QString profile;
        bool invited = false;
        bool simple = false;
        bool active = false;
        int cursor = 0;
        QSet<QString> done;
        QSet<QString> skipped;
    };
    explicit LearningProgress(std::shared_ptr<const Data> data) : _data(std::move(data)) {}
    // The cursor one step on, and whether the tour goes on after it.
    LearningProgress advanced(QSet<QString> skipped) const;

    std::shared_ptr<const Data> _data;
};

} // namespace plimor
