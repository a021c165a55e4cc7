/*
 * Looks up interface texts in the translation packs once they are started, and before that in the
 * built-in table of the current language, with English and then the key itself as fallbacks.
 * language() settles which language that is, and countries() and the counted form of t() build on
 * it. The tables come in through their setters, and startLanguagePacks() hands the built-in ones
 * on to the packs, so they should be loaded by then.
 */
#include "state/state_texts.h"

#include "core/json/json.h"
#include "core/json/readers.h"
#include "core/text/counted_text.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

StateTexts::MissingTextHook missingTextHook = nullptr;

} // namespace

void StateTexts::setMissingTextHook(MissingTextHook hook)
{
    missingTextHook = hook;
}

StateTexts::StateTexts(std::function<QStringList()> systemLanguages) : _systemLanguages(std::move(systemLanguages))
{
    if (!_systemLanguages)
        _systemLanguages = [] { return QLocale::system().uiLanguages(); };
}

StateTexts::~StateTexts() = default;

TranslationTables StateTexts::loadBuiltIn()
{
    TranslationTables tables;
    // A table that cannot be opened is left out rather than added empty, so deviceLanguage(),
    // which is given the table keys, cannot pick that language.
    for (const char16_t *code : {u"en", u"pt", u"ja"}) {
        const QString language = QString::fromUtf16(code);
        QFile file(u":/l10n/app_"_s + language + u".arb"_s);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QHash<QString, QString> table;
        for (const JsonEntry &entry : decodeJson(file.readAll()).toMap()) {
            // In ARB files a key with a leading @ holds metadata such as a description, not a
            // text.
            if (entry.key.startsWith(u'@'))
                continue;
            table.insert(entry.key, string(entry.value));
        }
        tables.insert(language, std::move(table));
    }
    return tables;
}

JsonMap StateTexts::loadCountryTable()
{
    QFile file(u":/data/countries.json"_s);
    if (!file.open(QIODevice::ReadOnly))
        return JsonMap();
    try {
        return object(decodeJson(file.readAll()));
    } catch (const JsonDecodeError &) {
        return JsonMap();
    }
}

JsonMap StateTexts::countries() const
{
    const QString current = language();
    JsonMap result;
    for (const JsonEntry &entry : _countryTable) {
        QString name;
        if (entry.value.isMap()) {
            const JsonMap names = entry.value.toMap();
            // An entry without the current language falls back to its English name; an entry that
            // is not an object stays in the result with an empty name.
            name = names.contains(current) ? string(names[current]) : string(names[u"en"]);
        }
        result.insert(entry.key, name);
    }
    return result;
}

I18nCentral &StateTexts::startLanguagePacks(PreferenceStore &preferences, std::optional<I18nServico> service)
{
    _packs = std::make_unique<I18nCentral>(_builtIn, preferences, _systemLanguages, std::move(service));
    return *_packs;
}

QString StateTexts::t(QStringView key) const
{
    const QString name = key.toString();
    // Only a language with a built-in table is checked, and the report does not change the lookup
    // below.
    if (missingTextHook) {
        const QString current = language();
        if (_builtIn.contains(current) && _builtIn.value(current).value(name).isEmpty())
            missingTextHook(name, current);
    }
    const QString english = _builtIn.value(u"en"_s).value(name);
    if (_packs)
        return _packs->t(name, english.isEmpty() ? name : english);
    const QString own = _builtIn.value(language()).value(name);
    if (!own.isEmpty())
        return own;
    return english.isEmpty() ? name : english;
}

QString StateTexts::t(QStringView key, qint64 count) const
{
    return countedText(t(key), count, language());
}

QString StateTexts::systemTag() const
{
    const QStringList languages = _systemLanguages();
    return languages.isEmpty() ? u"en"_s : languages.first();
}

QString StateTexts::language() const
{
    if (_packs && !_packs->idioma().isEmpty())
        return _packs->idioma();
    return deviceLanguage(systemTag(), _builtIn.keys());
}

QLocale StateTexts::locale() const
{
    if (_packs)
        return _packs->locale();
    return QLocale(language());
}

QString StateTexts::deviceLanguage(const QString &tag, const QStringList &translated)
{
    // Turns pt_BR into pt-BR first, so that both spellings are normalised alike.
    const QString code = I18nCentral::normalizar(QString(tag).replace(u'_', u'-'));
    return translated.contains(code) ? code : u"en"_s;
}

void StateTexts::dispose()
{
    if (_packs)
        _packs->dispose();
}

} // namespace plimor
