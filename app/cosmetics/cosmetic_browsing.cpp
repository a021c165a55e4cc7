#include "cosmetics/cosmetic_browsing.h"

#include <utility>

namespace plimor {

using namespace Qt::StringLiterals;

QString cosmeticSearchForm(const QString &text)
{
    QString form = text.trimmed().toLower();
    // Lower-casing first covers the capitals; the letters go in this order.
    static const std::pair<QChar, QString> plain[] = {
        {u'a', u"áàâãäå"_s}, {u'e', u"éèêë"_s}, {u'i', u"íìîï"_s}, {u'o', u"óòôõö"_s},
        {u'u', u"úùûü"_s},   {u'c', u"ç"_s},    {u'n', u"ñ"_s},
    };
    for (const auto &[letter, accented] : plain)
        for (const QChar mark : accented)
            form.replace(mark, letter);
    form.removeIf([](QChar unit) { return unit.unicode() >= 0x0300 && unit.unicode() <= 0x036F; });
    return form;
}

QStringList cosmeticSearchWords(const QString &query)
{
    // White space as Unicode counts it, as the trimming does.
    QStringList words;
    QString word;
    for (const QChar unit : cosmeticSearchForm(query)) {
        if (unit.isSpace()) {
            if (!word.isEmpty())
                words.append(std::exchange(word, QString()));
        } else {
            word.append(unit);
        }
    }
    if (!word.isEmpty())
        words.append(word);
    return words;
}

} // namespace plimor
