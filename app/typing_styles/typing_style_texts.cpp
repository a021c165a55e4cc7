#include "typing_styles/typing_style_texts.h"

#include "typing_styles/typing_style.h"

namespace plimor {

// Stand-in bodies until the module's table arrives.
QString idiomaDigitando(const QString &language)
{
    return language.toLower();
}

QString td(const QString &text, const QString &)
{
    return text;
}

QString textoPessoaDigitando(const QString &name, const EstiloDigitando &, const QString &language)
{
    return name + u' ' + td(QStringLiteral("está digitando…"), language);
}

QString outrosDigitando(int count, const QString &)
{
    return QStringLiteral("+%1").arg(count);
}

QStringList sugestoesDigitando(const QString &)
{
    return {};
}

} // namespace plimor
