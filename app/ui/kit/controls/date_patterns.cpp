#include "ui/kit/controls/date_patterns.h"

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

enum class DateLanguage { english, portuguese, japanese };

DateLanguage dateLanguageOf(const QString &language)
{
    if (language.startsWith(u"pt"))
        return DateLanguage::portuguese;
    if (language.startsWith(u"ja"))
        return DateLanguage::japanese;
    return DateLanguage::english;
}

} // namespace

QString datePattern(QStringView skeleton, const QString &language)
{
    const DateLanguage which = dateLanguageOf(language);
    if (skeleton == u"Hm")
        return which == DateLanguage::japanese ? u"H:mm"_s : u"HH:mm"_s;
    if (skeleton == u"yMMMd") {
        switch (which) {
        case DateLanguage::portuguese:
            return u"d 'de' MMM 'de' yyyy"_s;
        case DateLanguage::japanese:
            return u"yyyy年M月d日"_s;
        case DateLanguage::english:
            break;
        }
        return u"MMM d, yyyy"_s;
    }
    return {};
}

QLocale dateLocale(const QString &language)
{
    switch (dateLanguageOf(language)) {
    case DateLanguage::portuguese:
        return QLocale(QLocale::Portuguese, QLocale::Brazil);
    case DateLanguage::japanese:
        return QLocale(QLocale::Japanese, QLocale::Japan);
    case DateLanguage::english:
        break;
    }
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

QString formatDate(const QDateTime &moment, QStringView skeleton, const QString &language)
{
    const QString pattern = datePattern(skeleton, language);
    if (pattern.isEmpty() || !moment.isValid())
        return {};
    return dateLocale(language).toString(moment, pattern);
}

QString formatDate(const QDate &date, QStringView skeleton, const QString &language)
{
    const QString pattern = datePattern(skeleton, language);
    if (pattern.isEmpty() || !date.isValid())
        return {};
    return dateLocale(language).toString(date, pattern);
}

} // namespace plimor
