#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace plimor {

// The text of an HTML named character reference, the name given without
// "&" and ";" ("amp" gives "&"); none for a name HTML does not know. The
// table is made at build time from Python's html.entities.
std::optional<QString> namedHtmlEntity(QStringView name);
int namedHtmlEntityCount();

// The text of a whole character reference as Markdown writes it ("&amp;",
// "&#123;", "&#x1F600;"): numeric ones outside Unicode, surrogates and zero
// give U+FFFD; an unknown name stays as written.
QString decodeHtmlEntity(QStringView entity);

} // namespace plimor
