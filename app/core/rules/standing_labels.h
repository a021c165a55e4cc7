#pragma once

// The words for an account's moderation record: what a penalty code is
// called, which text of a reason suits the reader, and the status line of a
// case. The standing page and the admin console share them.

#include "core/json/json.h"
#include "core/rules/labels.h"

#include <QString>

#include <optional>

namespace plimor {

// The translated name of a penalty code; an empty code is a case still
// pending, an unknown one is called by the general word for standing.
QString penaltyLabel(const Translate &translate, const Json &action);

// A reason as the service gives it, plain text or one text per language:
// the reader's language, else English, else Portuguese, else nothing.
QString localizedReason(const Json &value, const QString &language);

// The status line of a case, none for a state this build does not know.
std::optional<QString> standingCaseStatusLabel(const Translate &translate, const JsonMap &standingCase);

// Whether a case is still in force (applied and active); every other case
// belongs to the account's record.
bool currentStandingCase(const JsonMap &standingCase);

} // namespace plimor
