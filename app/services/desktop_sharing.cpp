#include "services/desktop_sharing.h"

#include "core/argument_error.h"
#include "data/http/http_api.h"
#include "services/desktop_channel.h"
#include "services/platform_channel.h"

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
        shown = !(answer.typeId() == QMetaType::Bool && !answer.toBool());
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

QString attachmentFileName(const QString &suggestedName)
{
    QString name = suggestedName;
    const qsizetype slash = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    name = name.mid(slash + 1);
    name.remove(QChar(u'\0'));
    name = name.trimmed();
    if (name.isEmpty() || name == u"." || name == u"..")
        return QStringLiteral("attachment");
    return name;
}

QCoro::Task<> saveAttachment(std::shared_ptr<HttpApi> api, QString url, QString suggestedName,
                             SaveLocationChooser chooseLocation)
{
    const std::optional<QString> target = co_await chooseLocation(attachmentFileName(suggestedName));
    if (!target)
        co_return;
    co_await api->downloadTo(url, *target);
}

} // namespace plimor
