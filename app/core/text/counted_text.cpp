#include "core/text/counted_text.h"

#include <QHash>

#include <unicode/fmtable.h>
#include <unicode/locid.h>
#include <unicode/msgfmt.h>
#include <unicode/unistr.h>

#include <memory>

namespace plimor {

namespace {

icu::UnicodeString icuText(const QString &text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), static_cast<int32_t>(text.size()));
}

QString qtText(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

} // namespace

QByteArray icuLocaleName(const QString &language)
{
    if (language == u"tl")
        return QByteArrayLiteral("fil");
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(language.toLatin1().constData(), status);
    if (U_FAILURE(status) || locale.isBogus() || *locale.getName() == '\0')
        return QByteArrayLiteral("en");
    return QByteArray(locale.getName());
}

QString countedText(const QString &pattern, qint64 count, const QString &language)
{
    // Reading a pattern costs more than writing it, and the same few labels
    // are written again on every change of the counts they show; a writer
    // is not shared between threads.
    thread_local QHash<QString, std::shared_ptr<const icu::MessageFormat>> formats;
    const QString cacheKey = language + u'\n' + pattern;
    std::shared_ptr<const icu::MessageFormat> format = formats.value(cacheKey);
    if (!format) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError where;
        auto made = std::make_shared<icu::MessageFormat>(
            icuText(pattern), icu::Locale(icuLocaleName(language).constData()), where, status);
        if (U_FAILURE(status))
            return pattern;
        // Texts are few and short, so a full cache is simply started again.
        if (formats.size() >= 512)
            formats.clear();
        format = made;
        formats.insert(cacheKey, format);
    }
    const icu::UnicodeString names[] = {icu::UnicodeString(u"count")};
    const icu::Formattable values[] = {icu::Formattable(static_cast<int64_t>(count))};
    icu::UnicodeString written;
    UErrorCode status = U_ZERO_ERROR;
    format->format(names, values, 1, written, status);
    return U_FAILURE(status) ? pattern : qtText(written);
}

} // namespace plimor
