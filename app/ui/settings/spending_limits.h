#pragma once

#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>

namespace plimor {

class PField;
class PlimorContext;

// The monthly spending caps, one amount per currency, as fields. It never
// talks to the service: its save hands the new caps (code to minor units)
// to the caller, which decides where they go.
class SpendingLimits : public QWidget {
    Q_OBJECT

public:
    using Save = std::function<QCoro::Task<>(JsonMap caps)>;

    struct Options {
        // Shown but not editable (a teen's own caps).
        bool locked = false;
        // No cap may rise above the one last saved.
        bool decreaseOnly = false;
        // The save button's text key: a card with a save of its own names
        // this one apart.
        QString saveLabel = QStringLiteral("save");
    };

    SpendingLimits(PlimorContext &context, JsonMap caps, Save save, Options options, QWidget *parent = nullptr);

    // The defaults with the given caps laid over them, extra codes after.
    static JsonMap mergedCaps(const JsonMap &caps);
    // What a field shows for a cap: whole yen, two decimals otherwise.
    static QString shownAmount(const QString &code, const Json &minor);
    // The caps the fields hold now, or the key of the text that refuses
    // them.
    struct Parsed {
        JsonMap caps;
        QString error;
    };
    Parsed parsedCaps() const;

    PField *field(const QString &code) const;
    // The caps as they stand now (saved here or changed elsewhere): the
    // limit a decrease is held to, and what each field shows unless the
    // person typed another amount in it.
    void setCaps(const JsonMap &caps);

private:
    QCoro::Task<> saveCaps();

    PlimorContext &_context;
    JsonMap _current;
    Save _save;
    Options _options;
    QList<std::pair<QString, PField *>> _fields;
};

} // namespace plimor
