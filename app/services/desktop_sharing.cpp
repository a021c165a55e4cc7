#include "services/desktop_sharing.h"

#include "core/argument_error.h"
#include "data/http/http_api.h"
#include "services/desktop_channel.h"
#include "services/platform_channel.h"

#include <QMimeDatabase>

namespace plimor {

QCoro::Task<bool> shareLink(MethodChannel channel, QString text, std::optional<QRectF> origin, QString title)
{
    const qsizetype characters = text.toUcs4().size();
    if (characters < 1 || characters > 4096 || title.toUcs4().size() > 256)
        throw ArgumentError(QStringLiteral("text"), QStringLiteral("Invalid share text"));
    QVariantMap arguments;
    arguments.insert(QStringLiteral("text"), text);
    arguments.insert(QStringLiteral("title"), title);
    if (origin) {
        QVariantMap anchor;
        anchor.insert(QStringLiteral("x"), origin->left());
        anchor.insert(QStringLiteral("y"), origin->top());
        anchor.insert(QStringLiteral("width"), origin->width());
        anchor.insert(QStringLiteral("height"), origin->height());
        arguments.insert(QStringLiteral("origin"), anchor);
    }
    bool shown = false;
    try {
        const QVariant answer = co_await invokePlatformMethod(channel, QStringLiteral("share"), arguments);
        // Only a picker that said so was shown: an empty or odd answer is
        // no reason to skip the copy.
        shown = answer.typeId() == QMetaType::Bool && answer.toBool();
    } catch (...) {
        if (!isMissingPlugin(std::current_exception()))
            throw;
        shown = false;
    }
    co_return shown;
}

QCoro::Task<bool> shareProfileUrl(QString)
{
    co_return false;
}

namespace {

// Characters that change how the rest of the name reads or lays out: a
// right-to-left override shows "invoice\u202Efdp.desktop" as
// "invoicepotksed.pdf", and a line break hides what follows.
bool misleadsInAName(char32_t character)
{
    const QChar::Category category = QChar::category(character);
    if (category == QChar::Other_Control || category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
        return true;
    return character == 0x061C || character == 0x200E || character == 0x200F ||
           (character >= 0x202A && character <= 0x202E) || (character >= 0x2066 && character <= 0x2069);
}

bool endsAName(QChar character)
{
    return character == u'.' || character.isSpace();
}

// Leading dots would hide the file; trailing dots and blanks are dropped
// by some file systems, which changes the name the user agreed to.
QString trimmedName(const QString &name)
{
    qsizetype start = 0;
    while (start < name.size() && endsAName(name.at(start)))
        ++start;
    qsizetype end = name.size();
    while (end > start && endsAName(name.at(end - 1)))
        --end;
    return name.mid(start, end - start);
}

qsizetype utf8Length(char32_t character)
{
    return character < 0x80 ? 1 : character < 0x800 ? 2 : character < 0x10000 ? 3 : 4;
}

// The longest start of `text` whose UTF-8 fits `bytes`, cut between
// characters.
QString startWithin(const QString &text, qsizetype bytes)
{
    QString kept;
    for (const char32_t character : text.toUcs4()) {
        bytes -= utf8Length(character);
        if (bytes < 0)
            break;
        kept += QChar::fromUcs4(character);
    }
    return kept;
}

} // namespace

QString attachmentFileName(const QString &suggestedName, const QString &contentType)
{
    QString cleaned;
    for (const char32_t character : suggestedName.toUcs4())
        if (!misleadsInAName(character))
            cleaned += QChar::fromUcs4(character);
    const qsizetype slash = std::max(cleaned.lastIndexOf(u'/'), cleaned.lastIndexOf(u'\\'));
    QString name = trimmedName(cleaned.mid(slash + 1));

    if (name.toUtf8().size() > largestAttachmentNameBytes) {
        // The extension says what opens the file, so it survives the cut.
        const qsizetype dot = name.lastIndexOf(u'.');
        const QString extension = dot > 0 && name.size() - dot <= 16 ? name.mid(dot) : QString();
        const QString stem = startWithin(name.left(name.size() - extension.size()),
                                         largestAttachmentNameBytes - extension.toUtf8().size());
        name = trimmedName(stem);
        if (!name.isEmpty())
            name += extension;
    }
    if (!name.isEmpty())
        return name;
    const QString type = contentType.section(u';', 0, 0).trimmed();
    const QString suffix = type.isEmpty() ? QString() : QMimeDatabase().mimeTypeForName(type).preferredSuffix();
    return suffix.isEmpty() ? QStringLiteral("attachment") : QStringLiteral("attachment.") + suffix;
}

QCoro::Task<> saveAttachment(std::shared_ptr<HttpApi> api, QString url, QString suggestedName,
                             SaveLocationChooser chooseLocation)
{
    const std::optional<QString> target = co_await chooseLocation(attachmentFileName(suggestedName));
    if (!target)
        co_return;
    co_await api->downloadMediaTo(url, *target);
}

} // namespace plimor
