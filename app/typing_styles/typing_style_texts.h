#pragma once

#include <QString>
#include <QStringList>

namespace plimor {

class EstiloDigitando;

// The language in lower case up to the first "-" or "_" (pt-BR gives pt).
QString idiomaDigitando(const QString &language);
// The module's own table, keyed by the Portuguese text: English for "en",
// Japanese for "ja", the text itself otherwise or when not in the table.
QString td(const QString &text, const QString &language);
// "<name> <phrase>…", or " · " between them in Japanese.
QString textoPessoaDigitando(const QString &name, const EstiloDigitando &estilo, const QString &language);
// The overflow line for `count` more people typing.
QString outrosDigitando(int count, const QString &language);
// Three phrase suggestions.
QStringList sugestoesDigitando(const QString &language);

} // namespace plimor
