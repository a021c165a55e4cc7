#pragma once

#include <QString>

namespace plimor {

class PlimorContext;

// The typing-style module's language for an interface language: "pt" and
// "ja" stay, every other language reads the English texts.
QString typingLanguage(const QString &language);
// The module language of the state's interface language ("en" without a
// state).
QString typingLanguageOf(const PlimorContext &context);
// "Meu digitando" in the module language of the interface.
QString typingStyleTitle(const PlimorContext &context);

} // namespace plimor
