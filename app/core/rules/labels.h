#pragma once

// The service reports many things as short codes (audit actions, moderation
// targets, report reasons, account origins, ticket categories, states, live
// errors, linked-account providers). These turn each code into a translation
// key or display name through fixed tables, with a fallback for codes this
// build does not know, so that a code added on the service never shows raw.

#include "core/json/json.h"

#include <QString>

#include <functional>

namespace plimor {

// The state's translation function: a key in, its text out, the key itself
// when there is no translation.
using Translate = std::function<QString(const QString &key)>;

// The translation of `key`; when that is empty or is the key itself (no
// translation), the translation of `fallback`.
QString translatedServerLabel(const Translate &translate, const QString &key,
                              const QString &fallback = QStringLiteral("serverOtherType"));

// Each looks the code up in its own table; an unknown or empty code takes the
// table's fallback key, which also stands in for a key without translation.
QString auditActionLabel(const Translate &translate, const QString &code);
QString serverTypeLabel(const Translate &translate, const QString &code);
QString serverReportReasonLabel(const Translate &translate, const QString &code);
QString serverOriginLabel(const Translate &translate, const QString &code);
QString serverTicketCategoryLabel(const Translate &translate, const QString &code);
// An em dash for an empty state; otherwise the state's "adminState_" key.
QString serverStateLabel(const Translate &translate, const QString &state);

// Every translation key the label tables above and `liveErrorKey` can
// produce (fallbacks included), for checking the built-in text tables.
QList<QString> labelKeys();

// The translation key for an error code of the live and clip requests; any
// other code, or none, gives the generic refresh failure.
QString liveErrorKey(const QString &code);

// The display name of a linked-account provider; an unknown key is returned
// unchanged.
QString connectionName(const QString &provider);

struct EventText {
    QString name;
    QString description;
};

// A server event's name and description in the user's language ("pt-BR" and
// "pt_br" both read the "pt" entry of the event's i18n map).
EventText eventText(const QString &language, const JsonMap &event);

} // namespace plimor
