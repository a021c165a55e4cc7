/*
 * Keeps a user's place in a short guided tour: five basic steps, then two more once a profile is
 * chosen. The state sits in a shared constant Data, so a change yields another LearningProgress
 * and leaves the one it was called on as it was. choose and start set a tour going, observe marks
 * the current step done when the user reaches its page, and next or skip move the cursor on.
 * fromJson and toJson carry the state from and to a stored record, with unusable fields replaced
 * by defaults.
 */
#include "core/models/learning_progress.h"

#include <algorithm>
#include <stdexcept>

namespace plimor {

namespace {

using namespace Qt::StringLiterals;

// A stored list is cut short so that a damaged record cannot grow the
// settings without bound.
constexpr qsizetype storedKeysLimit = 20;
// The last index of the longest tour, five basic steps plus two. It must grow with the step lists,
// or a stored cursor would be pulled back on loading.
constexpr int storedCursorMax = 6;

const QList<LearningStep> &basicSteps()
{
    static const QList<LearningStep> steps{
        {u"friends"_s, u"friends"_s, {}},
        {u"appearance"_s, u"settings"_s, u"appearance"_s},
        {u"privacy"_s, u"settings"_s, u"privacy"_s},
        {u"notifications"_s, u"settings"_s, u"notifications"_s},
        {u"help"_s, u"help"_s, {}},
    };
    return steps;
}

// The last return serves "criador" but would also take an unknown name; fromJson clears such names
// and choose throws on them.
LearningStep profileStep(const QString &profile)
{
    if (profile == u"iniciante")
        return {u"home"_s, u"home"_s, {}};
    if (profile == u"amigos")
        return {u"inbox"_s, u"inbox"_s, {}};
    if (profile == u"comunidade")
        return {u"explore"_s, u"explore"_s, {}};
    return {u"studio"_s, u"liveStudio"_s, {}};
}

const LearningStep &guideStep()
{
    static const LearningStep step{u"guide"_s, u"learn"_s, {}};
    return step;
}

QSet<QString> storedKeys(const Json &value)
{
    QSet<QString> keys;
    const JsonList *list = value.asList();
    if (!list)
        return keys;
    qsizetype taken = 0;
    for (const Json &element : *list) {
        // The limit counts texts taken, not distinct keys: twenty copies of one key use it up,
        // while elements that are not text use none of it.
        if (taken == storedKeysLimit)
            break;
        if (!element.isText())
            continue;
        keys.insert(element.toText());
        ++taken;
    }
    return keys;
}

JsonList sortedKeys(const QSet<QString> &keys)
{
    // The order of a QSet can differ from one run to the next, so sorting makes equal progress
    // give an equal record.
    QList<QString> sorted(keys.begin(), keys.end());
    // QString's operator< compares UTF-16 code units, the order of the record.
    std::sort(sorted.begin(), sorted.end());
    JsonList list;
    for (const QString &key : sorted)
        list.append(key);
    return list;
}

int clampIndex(qint64 value, qint64 last)
{
    // std::clamp needs a lower bound that is not above the upper one; the inner max ensures this
    // when `last` is -1 for an empty list.
    return static_cast<int>(std::clamp<qint64>(value, 0, std::max<qint64>(last, 0)));
}

} // namespace

QString LearningStep::target() const
{
    return section.isEmpty() ? page : u"settings:"_s + section;
}

const QList<QString> &LearningProgress::profiles()
{
    static const QList<QString> names{u"iniciante"_s, u"amigos"_s, u"comunidade"_s, u"criador"_s};
    return names;
}

bool LearningProgress::isProfile(const QString &name)
{
    return profiles().contains(name);
}

LearningProgress::LearningProgress() : _data(std::make_shared<const Data>()) {}

LearningProgress::LearningProgress(QString profile, bool invited, bool simple, bool active, int cursor,
                                   QSet<QString> done, QSet<QString> skipped)
    : _data(std::make_shared<const Data>(
          Data{std::move(profile), invited, simple, active, cursor, std::move(done), std::move(skipped)}))
{}

LearningProgress LearningProgress::fromJson(const Json &value)
{
    const JsonMap record = value.isMap() ? value.toMap() : JsonMap();
    const Json &storedProfile = record[u"profile"];
    // An unknown profile reads as none, and the stored `active` is then ignored too.
    const QString profile =
        storedProfile.isText() && isProfile(storedProfile.toText()) ? storedProfile.toText() : QString();
    const Json &storedCursor = record[u"cursor"];
    const int cursor = storedCursor.isInteger()
                           ? static_cast<int>(std::clamp<qint64>(storedCursor.toInteger(), 0, storedCursorMax))
                           : 0;
    return LearningProgress(profile, record[u"invited"].isTrue(), record[u"simple"].isTrue(),
                            !profile.isEmpty() && record[u"active"].isTrue(), cursor, storedKeys(record[u"done"]),
                            storedKeys(record[u"skipped"]));
}

JsonMap LearningProgress::toJson() const
{
    return JsonMap{
        {u"profile"_s, profile()},
        {u"invited"_s, invited()},
        {u"simple"_s, simple()},
        {u"active"_s, active()},
        {u"cursor"_s, cursor()},
        {u"done"_s, sortedKeys(done())},
        {u"skipped"_s, sortedKeys(skipped())},
    };
}

QList<LearningStep> LearningProgress::steps() const
{
    QList<LearningStep> steps = basicSteps();
    if (!profile().isEmpty()) {
        steps.append(profileStep(profile()));
        steps.append(guideStep());
    }
    return steps;
}

LearningStep LearningProgress::current() const
{
    const QList<LearningStep> all = steps();
    // The cursor may lie past the end: a stored 6 without a profile meets only five steps, and
    // index 4 is used.
    return all.at(clampIndex(cursor(), all.size() - 1));
}

// The guide is recorded per profile, as in "amigos:guide", so another profile has its own mark for
// it. The other steps, the profile's own included, go under "basic:" and keep their marks when the
// profile changes.
QString LearningProgress::keyFor(const LearningStep &step) const
{
    if (step.id == guideStep().id)
        return profile() + u":guide"_s;
    return u"basic:"_s + step.id;
}

int LearningProgress::completed() const
{
    const QList<LearningStep> all = steps();
    return static_cast<int>(
        std::count_if(all.begin(), all.end(), [this](const LearningStep &step) { return isDone(step); }));
}

bool LearningProgress::certified() const
{
    const QList<LearningStep> all = steps();
    // The profile test is needed because the five basic steps could all be done without one.
    return !profile().isEmpty() &&
           std::all_of(all.begin(), all.end(), [this](const LearningStep &step) { return isDone(step); });
}

LearningProgress LearningProgress::copy(const Changes &changes) const
{
    // Works on a copy, as other LearningProgress objects may share the Data. A field left unset in
    // Changes keeps its value, which is how an explicit false or 0 differs from no change.
    Data data = *_data;
    if (changes.active)
        data.active = *changes.active;
    if (changes.cursor)
        data.cursor = *changes.cursor;
    if (changes.done)
        data.done = *changes.done;
    if (changes.invited)
        data.invited = *changes.invited;
    if (changes.profile)
        data.profile = *changes.profile;
    if (changes.simple)
        data.simple = *changes.simple;
    if (changes.skipped)
        data.skipped = *changes.skipped;
    return LearningProgress(std::make_shared<const Data>(std::move(data)));
}

LearningProgress LearningProgress::choose(const QString &name) const
{
    if (!isProfile(name))
        throw std::invalid_argument("unknown learning profile: " + name.toStdString());
    // The invited flag and both key sets are kept, so switching profile loses no marks. The tour
    // stays inactive until start is called.
    return copy({.active = false, .cursor = 0, .profile = name, .simple = name == u"iniciante"});
}

LearningProgress LearningProgress::start() const
{
    return copy({.active = true, .invited = true});
}

LearningProgress LearningProgress::pause() const
{
    return copy({.active = false});
}

LearningProgress LearningProgress::dismiss() const
{
    // Differs from pause by also setting `invited`, as start does.
    return copy({.active = false, .invited = true});
}

LearningProgress LearningProgress::advanced(QSet<QString> skippedKeys) const
{
    const qint64 last = steps().size() - 1;
    const qint64 from = cursor();
    // With seven steps, leaving index 5 gives cursor 6 and an active tour; leaving index 6 keeps
    // the cursor there and makes the tour inactive. As `active` follows from the position alone,
    // moving on before the last step also resumes a paused tour.
    return copy({.active = from < last, .cursor = clampIndex(from + 1, last), .skipped = std::move(skippedKeys)});
}

LearningProgress LearningProgress::next() const
{
    // A step that is not done holds the tour here; skip is the way past it.
    if (!isDone(current()))
        return *this;
    return advanced(skipped());
}

LearningProgress LearningProgress::skip() const
{
    QSet<QString> skippedKeys = skipped();
    skippedKeys.insert(keyFor(current()));
    return advanced(std::move(skippedKeys));
}

LearningProgress LearningProgress::back() const
{
    // At the first step -1 is clamped to 0. Neither `active` nor the done and skipped marks
    // change.
    return copy({.cursor = clampIndex(qint64(cursor()) - 1, steps().size() - 1)});
}

LearningProgress LearningProgress::observe(bool guideOpen, const QString &page, const QString &section) const
{
    const LearningStep step = current();
    // Page and section must both match, so the settings page counts only when open at the step's
    // own section. The guide step also needs the guide to be open.
    if (!active() || step.page != page || step.section != section || (step == guideStep() && !guideOpen))
        return *this;
    const QString key = keyFor(step);
    QSet<QString> doneKeys = done();
    QSet<QString> skippedKeys = skipped();
    // A step skipped earlier and visited now loses its skip mark, so its key is not left in both
    // sets. The cursor stays where it is until next moves it.
    doneKeys.insert(key);
    skippedKeys.remove(key);
    return copy({.done = std::move(doneKeys), .skipped = std::move(skippedKeys)});
}

bool operator==(const LearningProgress &a, const LearningProgress &b)
{
    // Contents are compared rather than pointers, since copy makes a new Data even when no value
    // changes.
    const auto &x = *a._data;
    const auto &y = *b._data;
    return x.profile == y.profile && x.invited == y.invited && x.simple == y.simple && x.active == y.active &&
           x.cursor == y.cursor && x.done == y.done && x.skipped == y.skipped;
}

} // namespace plimor
