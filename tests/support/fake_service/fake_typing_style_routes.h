#pragma once

// The service's typing styles: GET and POST "/digitando/me" (the signed-in
// user's own style, its revision, the pieces offered and whether the user
// may customise), POST "/digitando/estilos" (styles by id) and the READY
// capability that switches the feature on. Every request must name the
// product "plimor". A saved style keeps the id "estilo-<user id>" (empty
// while the user has none), bumps the revision and goes out as
// TYPING_STYLE_UPDATE.

#include "core/json/json.h"

#include <QString>

namespace plimor::test {

class FakeService;

// Whether READY announces "digitando_v1" (it does unless told otherwise).
void setFakeTypingStylesAnnounced(FakeService &service, bool announced);
// READY's "capabilities".
JsonMap fakeTypingStyleCapabilities(FakeService &service);
// Gives `userId` the style {"frase", "itens"} as if saved; its style id.
QString setFakeTypingStyle(FakeService &service, const QString &userId, const JsonMap &style);
// The revision of `userId`'s style (0 before any save).
qint64 fakeTypingStyleRevision(FakeService &service, const QString &userId);
// The pieces offered to everyone ({"id", "edicao", "nomes", "liberado"})
// and whether users may customise. By default three pieces, two unlocked,
// and customising allowed.
void setFakeTypingStyleOffer(FakeService &service, JsonList options, bool canCustomise);

} // namespace plimor::test
