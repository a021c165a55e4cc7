#pragma once

#include "core/json/json.h"
#include "core/models/user.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>

namespace plimor {

class PButton;
class PlimorContext;
class SerialQueue;

// A supervised teen's card on the family page: the last week's activity and
// the controls the guardian sets.
class FamilyTeen : public QWidget {
    Q_OBJECT

public:
    FamilyTeen(PlimorContext &context, User teen, QWidget *parent = nullptr);
};

// The guardian's editor of one teen's controls. It edits a copy of the
// record as loaded, keeps the keys it does not know, and writes whole
// records back one at a time, in the order they were asked for.
class FamilyControls : public QWidget {
    Q_OBJECT

public:
    FamilyControls(PlimorContext &context, User teen, JsonMap record, QWidget *parent = nullptr);
    ~FamilyControls() override;

    const JsonMap &edited() const { return _edited; }
    const JsonMap &accepted() const { return _accepted; }
    // The card's "save": enabled only while the edited record differs from
    // the one last accepted.
    PButton *saveButton() const { return _save; }
    // "save": the whole edited record.
    QCoro::Task<> save();
    // The caps' own save: the record as the service last accepted it with
    // the new caps, so unsaved choices stay unsaved; the edited copy takes
    // the caps too.
    QCoro::Task<> saveCaps(JsonMap caps);
    QCoro::Task<> editDailyLimit();

private:
    void rebuild();
    void refreshSave();
    QCoro::Task<> put(JsonMap record);

    PlimorContext &_context;
    User _teen;
    JsonMap _edited;
    JsonMap _accepted;
    // The card's PUTs, one at a time in order; shared so that a PUT under
    // way outlives the card.
    std::shared_ptr<SerialQueue> _puts;
    QWidget *_body = nullptr;
    QWidget *_limits = nullptr;
    PButton *_save = nullptr;
};

// What a stat shows for a value: its text, a number as written, 0 when
// missing.
QString familyStatText(const Json &value);

} // namespace plimor
