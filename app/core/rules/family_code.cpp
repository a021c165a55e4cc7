/*
 * Reduces typed or pasted text to a family link code and masks an e-mail address for display. Both
 * functions only compute on text and report no errors: input they cannot use gives an empty
 * string.
 */
#include "core/rules/family_code.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr qsizetype familyCodeSymbols = 12;
constexpr qsizetype familyCodeGroup = 4;

bool familySymbol(QChar c)
{
    if (c >= u'A' && c <= u'Z')
        return c != u'I' && c != u'O';
    return c >= u'2' && c <= u'9';
}

} // namespace

QString familyCode(QStringView text)
{
    QString symbols;
    for (const QChar c : text.toString().toUpper()) {
        if (!familySymbol(c))
            continue;
        symbols.append(c);
        if (symbols.size() == familyCodeSymbols)
            break;
    }
    QString code;
    // Groups are cut from the kept symbols, so dashes in the input have no effect: "ab-cd2 3"
    // keeps ABCD23 and gives "ABCD-23".
    for (qsizetype i = 0; i < symbols.size(); i += familyCodeGroup) {
        if (!code.isEmpty())
            code.append(u'-');
        code.append(symbols.mid(i, familyCodeGroup));
    }
    return code;
}

QString maskGuardianEmail(QStringView email)
{
    const qsizetype at = email.indexOf(u'@');
    // Zero or less covers both a missing "@" (-1) and an empty local part (0).
    if (at <= 0 || email.indexOf(u'@', at + 1) >= 0)
        return QString();
    const QStringView local = email.first(at);
    return local.first(std::min<qsizetype>(local.size(), 2)).toString() + u"\u2022\u2022\u2022"_s +
           email.sliced(at).toString();
}

} // namespace plimor
