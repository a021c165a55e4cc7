#pragma once

#include "core/json/json.h"
#include "remote_content/i18n_central.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

class PreferenceStore;

// Marks a literal as a translation key where it is not passed to `t` at
// once (tables of keys), so the check that every key has all three
// languages finds it too.
constexpr QStringView textKey(QStringView key)
{
    return key;
}

// The texts of the client: the built-in tables, the translation packs once
// started, the current language and `t`.
class StateTexts {
public:
    explicit StateTexts(std::function<QStringList()> systemLanguages = {});
    ~StateTexts();

    // The tables compiled into the library: "en", "pt" and "ja".
    static TranslationTables loadBuiltIn();
    void setBuiltIn(TranslationTables tables) { _builtIn = std::move(tables); }
    const TranslationTables &builtIn() const { return _builtIn; }

    // The countries table compiled into the library: country code to an
    // object of language code to country name.
    static JsonMap loadCountryTable();
    void setCountryTable(JsonMap table) { _countryTable = std::move(table); }
    // Country code to its name in the current language (English when the
    // table lacks it), in the table's order; a new map on every read.
    JsonMap countries() const;

    // The language the user chose; none follows the device.
    const std::optional<QString> &chosenLanguage() const { return _chosenLanguage; }
    void setChosenLanguage(std::optional<QString> code) { _chosenLanguage = std::move(code); }

    // Raised whenever the interface language changes.
    qint64 languageRevision() const { return _languageRevision; }
    void bumpLanguageRevision() { ++_languageRevision; }

    // Creates the translation packs over the built-in tables.
    I18nCentral &startLanguagePacks(PreferenceStore &preferences, std::optional<I18nServico> service = std::nullopt);
    I18nCentral *languagePacks() const { return _packs.get(); }

    QString t(QStringView key) const;
    // Told of every key the interface language's built-in table has no
    // text for, as it is asked for: such a key shows in English or as the
    // key itself. None in the program; test builds install one so that a
    // gallery or a journey fails on it, composed keys included.
    using MissingTextHook = void (*)(const QString &key, const QString &language);
    static void setMissingTextHook(MissingTextHook hook);
    // The text of `key` as a message with `count` for its "count"
    // argument, in the plural form the current language gives that number.
    QString t(QStringView key, qint64 count) const;
    // The interface language: the packs' language once started, else the
    // device's when it has a built-in table, else English.
    QString language() const;
    QLocale locale() const;
    // A locale tag as the code of one of the `translated` languages: its
    // normal form when that is one of them, else "en". A language without
    // texts of its own would show English words under its own dates.
    static QString deviceLanguage(const QString &tag, const QStringList &translated);

    void dispose();

private:
    QString systemTag() const;

    std::function<QStringList()> _systemLanguages;
    TranslationTables _builtIn;
    JsonMap _countryTable;
    std::optional<QString> _chosenLanguage;
    qint64 _languageRevision = 0;
    std::unique_ptr<I18nCentral> _packs;
};

} // namespace plimor
