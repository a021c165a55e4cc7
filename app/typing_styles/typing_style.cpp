#include "typing_styles/typing_style.h"

#include "core/json/readers.h"

namespace plimor {

// Stand-in bodies: the records' rules arrive with the controller.
ItemDigitando::ItemDigitando(QString id, QString edicao) : _id(std::move(id)), _edicao(std::move(edicao)) {}

JsonMap ItemDigitando::toJson() const
{
    return JsonMap{{QStringLiteral("id"), _id}, {QStringLiteral("edicao"), _edicao}};
}

ItemDigitando ItemDigitando::deJson(const JsonMap &map)
{
    return ItemDigitando(string(map[u"id"]), string(map[u"edicao"]));
}

bool idDigitandoValido(const QString &id)
{
    return !id.isEmpty();
}

QString fraseDigitando(const QString &phrase)
{
    return phrase.trimmed();
}

EstiloDigitando::EstiloDigitando(QString id, QString frase, QList<ItemDigitando> itens)
    : _id(std::move(id)),
      _frase(fraseDigitando(frase)),
      _itens(std::move(itens))
{}

JsonMap EstiloDigitando::toJson() const
{
    return JsonMap{{QStringLiteral("frase"), _frase}};
}

EstiloDigitando EstiloDigitando::deJson(const JsonMap &map)
{
    return EstiloDigitando(string(map[u"id"]), string(map[u"frase"]));
}

QString OpcaoDigitando::nome(const QString &language) const
{
    return nomes.value(language, item.id());
}

} // namespace plimor
