#include "remote_content/i18n_central.h"

#include "data/preferences/preference_store.h"

using namespace Qt::StringLiterals;

namespace plimor {

I18nCentral::I18nCentral(TranslationTables embutidos, PreferenceStore &preferences, SystemLanguages systemLanguages)
    : _embutidos(std::move(embutidos)),
      _preferences(preferences),
      _systemLanguages(std::move(systemLanguages))
{
    if (!_systemLanguages)
        _systemLanguages = [] { return QLocale::system().uiLanguages(); };
}

QStringList I18nCentral::systemCodes() const
{
    QStringList codes;
    for (const QString &tag : _systemLanguages())
        codes.append(normalizar(tag));
    return codes;
}

QCoro::Task<> I18nCentral::iniciar()
{
    QStringList candidates;
    if (const std::optional<QString> saved = _preferences.text(chaveIdioma()))
        candidates.append(*saved);
    candidates.append(systemCodes());
    candidates.append(u"en"_s);
    for (const QString &candidate : candidates) {
        if (_embutidos.contains(candidate)) {
            _idioma = candidate;
            break;
        }
        // A remote language is only taken from a cached pack that the signed
        // list offers; without an accepted list none is.
        const bool offered = std::ranges::any_of(
            disponiveis(), [&](const IdiomaOferecido &language) { return language.codigo == candidate; });
        if (offered && _pacotes.contains(candidate)) {
            _idioma = candidate;
            break;
        }
    }
    notifyListeners();
    co_return;
}

QCoro::Task<> I18nCentral::atualizar()
{
    // The signed list and its packs come from the translation-pack service,
    // which this client does not reach yet: nothing changes.
    co_return;
}

QCoro::Task<bool> I18nCentral::_baixar(QString)
{
    // No pack can be had without the signed list.
    co_return false;
}

QCoro::Task<bool> I18nCentral::mudar(QString codigo)
{
    const QString code = normalizar(codigo);
    if (!_embutidos.contains(code) && !co_await _baixar(code))
        co_return false;
    if (_disposed)
        co_return false;
    // Stored before the switch: a choice that cannot be kept fails here and
    // leaves the language as it was, instead of one that is lost next start.
    co_await _preferences.setText(chaveIdioma(), code);
    if (_disposed)
        co_return false;
    _idioma = code;
    notifyListeners();
    co_return true;
}

const QHash<QString, QString> *I18nCentral::tabela(const QString &codigo) const
{
    // A language with a built-in table never consults a pack.
    if (const auto found = _embutidos.constFind(codigo); found != _embutidos.constEnd())
        return &*found;
    if (const auto found = _pacotes.constFind(codigo); found != _pacotes.constEnd())
        return &*found;
    return nullptr;
}

QString I18nCentral::t(const QString &key, const std::optional<QString> &padrao) const
{
    for (const QString &codigo : {_idioma, u"en"_s, u"pt"_s}) {
        if (const QHash<QString, QString> *table = tabela(codigo)) {
            const QString text = table->value(key);
            if (!text.isEmpty())
                return text;
        }
    }
    if (padrao)
        return *padrao;
    return _embutidos.value(u"pt"_s).value(key);
}

QString I18nCentral::normalizar(const QString &tag)
{
    const QString lower = tag.toLower().replace(u'_', u'-');
    if (lower.startsWith(u"pt"))
        return u"pt"_s;
    if (lower.startsWith(u"ja"))
        return u"ja"_s;
    if (lower.startsWith(u"zh")) {
        for (const char16_t *traditional : {u"hant", u"tw", u"hk", u"mo"})
            if (lower.contains(QStringView(traditional)))
                return {};
        return u"zh-Hans"_s;
    }
    if (lower.startsWith(u"fil") || lower.startsWith(u"tl"))
        return u"tl"_s;
    return lower.section(u'-', 0, 0);
}

QLocale I18nCentral::locale() const
{
    if (_idioma == u"zh-Hans")
        return QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::AnyTerritory);
    if (_idioma == u"tl")
        return QLocale(u"fil"_s);
    return QLocale(_idioma);
}

QList<IdiomaOferecido> I18nCentral::disponiveis() const
{
    QList<IdiomaOferecido> offered;
    const std::pair<const char16_t *, const char16_t *> builtIn[] = {
        {u"pt", u"Português"}, {u"en", u"English"}, {u"ja", u"日本語"}};
    for (const auto &[codigo, nome] : builtIn)
        if (_embutidos.contains(QString::fromUtf16(codigo)))
            offered.append({QString::fromUtf16(codigo), QString::fromUtf16(nome)});
    for (const IdiomaInfo &entry : _lista) {
        if (entry.embutido || !entry.completo() || _embutidos.contains(entry.codigo))
            continue;
        offered.append({entry.codigo, entry.nome});
    }
    return offered;
}

void I18nCentral::dispose()
{
    _disposed = true;
    clearListeners();
}

} // namespace plimor
