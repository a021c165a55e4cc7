#pragma once

// The maker's translation-pack module, over the built-in tables: which
// language is shown, and the text of a key in it. The signed language list
// and the pack downloads arrive with the service's translation packs; until
// then only the built-in languages can be chosen.

#include "core/change_notifier.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace plimor {

class PreferenceStore;

// Language code to (translation key to text).
using TranslationTables = QHash<QString, QHash<QString, QString>>;

// One language of the signed list.
struct IdiomaInfo {
    QString codigo;
    QString nome;
    QString status;
    bool embutido = false;
    qint64 versao = 0;
    QString hash;
    QString url;
    bool completo() const { return status == u"completo"; }
};

// A language the pickers offer.
struct IdiomaOferecido {
    QString codigo;
    QString nome;
};

class I18nCentral : public ChangeNotifier {
public:
    // The system's preferred locales, most preferred first, as language tags.
    using SystemLanguages = std::function<QStringList()>;

    I18nCentral(TranslationTables embutidos, PreferenceStore &preferences, SystemLanguages systemLanguages = {});

    static inline const QString chaveApp = QStringLiteral("plimor");
    // The preference holding the user's own choice; absent while the user
    // follows the system language.
    static QString chaveIdioma() { return QStringLiteral("i18n:") + chaveApp + QStringLiteral(":idioma"); }

    const QString &idioma() const { return _idioma; }
    const TranslationTables &embutidos() const { return _embutidos; }
    const QList<IdiomaInfo> &lista() const { return _lista; }

    // Chooses the language from the saved choice, the system's languages and
    // English, in that order; notifies at the end.
    QCoro::Task<> iniciar();
    // Refreshes the signed language list and the preferred remote pack.
    QCoro::Task<> atualizar();
    // Stores the choice and switches to the language; false when its texts
    // cannot be had. A store that fails is raised and switches nothing.
    QCoro::Task<bool> mudar(QString codigo);
    // The first non-empty text of the current language, English and
    // Portuguese; else `padrao`, else the Portuguese built-in text.
    QString t(const QString &key, const std::optional<QString> &padrao = std::nullopt) const;
    static QString normalizar(const QString &tag);
    QLocale locale() const;
    QList<IdiomaOferecido> disponiveis() const;
    void dispose();

private:
    const QHash<QString, QString> *tabela(const QString &codigo) const;
    // Loads a remote language's pack; false when it cannot be had.
    QCoro::Task<bool> _baixar(QString codigo);
    QStringList systemCodes() const;

    TranslationTables _embutidos;
    TranslationTables _pacotes;
    QList<IdiomaInfo> _lista;
    PreferenceStore &_preferences;
    SystemLanguages _systemLanguages;
    QString _idioma = QStringLiteral("en");
    bool _disposed = false;
};

} // namespace plimor
