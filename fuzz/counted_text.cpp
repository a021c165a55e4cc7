// Counted texts over any message pattern, as a translation pack may carry
// one: a pattern never crashes the writer, one without a message argument
// comes back as it was written, and the same pattern writes the same text
// again (the second time from the cache of read patterns).

#include "fuzz_support.h"

#include "core/text/counted_text.h"

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    const QString language = input.text(16);
    const qint64 count = input.integer();
    const QString pattern = input.restText();

    const QString written = countedText(pattern, count, language);
    check(countedText(pattern, count, language) == written, "a pattern writes the same text twice", pattern);
    if (!pattern.contains(u'{') && !pattern.contains(u'\''))
        check(written == pattern, "a text without arguments comes back as written", pattern);
    check(!icuLocaleName(language).isEmpty(), "every language has a locale name", language);
    return 0;
}
