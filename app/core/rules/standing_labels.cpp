/*
 * Chooses the words shown for moderation records by mapping service codes and states to
 * translation keys, and by picking one text out of a reason given in several languages. The status
 * line of an applied case relies on currentStandingCase, so the label and the test for being in
 * force cannot disagree.
 */
#include "core/rules/standing_labels.h"

#include "core/json/readers.h"

#include <array>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

struct PenaltyKey {
    QStringView code;
    QStringView key;
};

// Several codes share one key, so "mute", "muted" and "silenciar" read the same. The comparison is
// exact, including case.
constexpr std::array penaltyKeys{
    PenaltyKey{u"aviso", u"penalty_aviso"},
    PenaltyKey{u"warning", u"penalty_aviso"},
    PenaltyKey{u"silenciar", u"penalty_silenciar"},
    PenaltyKey{u"mute", u"penalty_silenciar"},
    PenaltyKey{u"muted", u"penalty_silenciar"},
    PenaltyKey{u"suspensao", u"penalty_suspensao"},
    PenaltyKey{u"suspend", u"penalty_suspensao"},
    PenaltyKey{u"suspended", u"penalty_suspensao"},
    PenaltyKey{u"ban", u"penalty_ban"},
    PenaltyKey{u"banned", u"penalty_ban"},
    PenaltyKey{u"registro", u"penalty_registro"},
};

// Each state here is appended to "adminState_" to form its key, so a new entry needs a translation
// under that name.
constexpr std::array caseStates{u"aguardando",     u"aplicada",  u"cumprida", u"improcedente",
                                u"recurso_aceito", u"revertida", u"agregada"};

} // namespace

QString penaltyLabel(const Translate &translate, const Json &action)
{
    const QString code = string(action);
    if (code.isEmpty())
        return translate(u"pending"_s);
    for (const PenaltyKey &entry : penaltyKeys)
        if (entry.code == code)
            return translate(entry.key.toString());
    return translate(u"standing"_s);
}

QString localizedReason(const Json &value, const QString &language)
{
    const JsonMap *byLanguage = value.asMap();
    if (!byLanguage)
        return string(value);
    // The first language present ends the search, even if its text is empty. With "fr" asked for
    // and only "en" and "pt" given, the English text is returned.
    for (const QString &code : {language, u"en"_s, u"pt"_s}) {
        if (const Json &entry = (*byLanguage)[code]; !entry.isMissing())
            return string(entry);
    }
    return QString();
}

bool currentStandingCase(const JsonMap &standingCase)
{
    return string(standingCase[u"estado"]) == u"aplicada" && standingCase[u"active"].isTrue();
}

std::optional<QString> standingCaseStatusLabel(const Translate &translate, const JsonMap &standingCase)
{
    const QString state = string(standingCase[u"estado"]);
    // An applied case has two labels, depending on its active flag; the remaining known states
    // have one each.
    if (state == u"aplicada")
        return translate(currentStandingCase(standingCase) ? u"standingCaseActive"_s : u"standingCaseExpired"_s);
    for (const QStringView known : caseStates)
        if (known == state)
            return translate(u"adminState_"_s + state);
    return std::nullopt;
}

} // namespace plimor
