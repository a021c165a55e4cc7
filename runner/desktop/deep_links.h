#pragma once

#include <QString>

namespace plimor {

// Whether the program takes a link handed to it from outside: the two custom
// schemes (scheme compared in lower case, nothing else examined), or a public
// profile page on the product's own web host, written exactly so.
bool isAcceptedDeepLink(const QString &text, const QString &webHost);

} // namespace plimor
