/*
 * Reduces an interface language to the three the typing-style texts use here, and translates the
 * module's title with the result.
 */
#include "ui/typing_styles/typing_language.h"

#include "state/plimor_state.h"
#include "state/state_texts.h"
#include "typing_styles/typing_style_texts.h"
#include "ui/kit/theme/plimor_context.h"

using namespace Qt::StringLiterals;

namespace plimor {

QString typingLanguage(const QString &language)
{
    const QString module = idiomaDigitando(language);
    // Whatever idiomaDigitando returns besides "pt" and "ja" becomes "en", so callers get one of
    // three codes.
    return module == u"pt" || module == u"ja" ? module : u"en"_s;
}

QString typingLanguageOf(const PlimorContext &context)
{
    PlimorState *state = context.app();
    return typingLanguage(state ? state->texts().language() : QString());
}

QString typingStyleTitle(const PlimorContext &context)
{
    return td(u"Meu digitando"_s, typingLanguageOf(context));
}

} // namespace plimor
