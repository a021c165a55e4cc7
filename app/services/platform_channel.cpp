/*
 * Calls a platform method from a coroutine and translates between the channel's QVariant values
 * and the library's Json. invokePlatformMethod() suspends on ReplyAwaiter until the answer
 * arrives, then returns its value or throws what platformErrorFrom() builds, whose details pass
 * through jsonFromVariant(). The two converters recurse through lists and maps and share no state.
 */
#include "services/platform_channel.h"

#include <coroutine>

namespace plimor {

namespace {

// Resumes the awaiting coroutine with the reply. The engine answers every
// call exactly once on the caller's loop, so the coroutine is always resumed
// and never from inside invokeMethod itself.
struct ReplyAwaiter {
    MethodChannel channel;
    QString method;
    QVariant arguments;
    MethodReply reply;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        // The callback writes into this awaiter, which lives in the suspended coroutine's frame.
        // The reply must be stored before resume(), because await_resume() runs inside that call.
        // Nothing may touch a member afterwards, as the coroutine may have gone on and destroyed
        // the awaiter.
        channel.invokeMethod(method, arguments, [this, handle](const MethodReply &answer) {
            reply = answer;
            handle.resume();
        });
    }
    MethodReply await_resume() { return std::move(reply); }
};

} // namespace

// The parameters are taken by value so that the coroutine frame owns them while it is suspended;
// references to a caller's temporaries would dangle.
QCoro::Task<QVariant> invokePlatformMethod(MethodChannel channel, QString method, QVariant arguments)
{
    // A named awaiter: g++ 12 copies a braced temporary in a co_await
    // bitwise and then destroys both copies, freeing the arguments twice.
    ReplyAwaiter awaiter{channel, method, arguments, {}};
    const MethodReply reply = co_await awaiter;
    if (!reply.isSuccess())
        throw platformErrorFrom(reply.error());
    QVariant value = reply.value();
    co_return value;
}

PlatformError platformErrorFrom(const ChannelError &error)
{
    JsonMap details;
    if (!error.details.isNull()) {
        // Details of the text "busy" become {"details": "busy"}, while null details leave the map
        // empty.
        const Json converted = jsonFromVariant(error.details);
        if (converted.isMap())
            details = converted.toMap();
        else
            details.insert(QStringLiteral("details"), converted);
    }
    return PlatformError(error.code, error.message, details);
}

Json jsonFromVariant(const QVariant &value)
{
    // The exact stored type decides, not what QVariant could convert to: integer 1 stays an
    // integer, 1.0 stays fractional and the text "1" stays text.
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return Json(nullptr);
    case QMetaType::Bool:
        return Json(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return Json(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return Json(qint64(value.toULongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return Json(value.toDouble());
    case QMetaType::QString:
        return Json(value.toString());
    case QMetaType::QByteArray:
        // Base64 is pure ASCII, so Latin-1 loses nothing. The bytes 1, 2, 3 become "AQID", and
        // variantFromJson() gives that text back, not the bytes.
        return Json(QString::fromLatin1(value.toByteArray().toBase64()));
    case QMetaType::QVariantList: {
        JsonList list;
        for (const QVariant &item : value.toList())
            list.append(jsonFromVariant(item));
        return Json(list);
    }
    case QMetaType::QVariantMap: {
        JsonMap map;
        const QVariantMap source = value.toMap();
        for (auto it = source.cbegin(); it != source.cend(); ++it)
            map.insert(it.key(), jsonFromVariant(it.value()));
        return Json(map);
    }
    case QMetaType::QVariantHash: {
        JsonMap map;
        const QVariantHash source = value.toHash();
        for (auto it = source.cbegin(); it != source.cend(); ++it)
            map.insert(it.key(), jsonFromVariant(it.value()));
        return Json(map);
    }
    default:
        return Json(value.toString());
    }
}

QVariant variantFromJson(const Json &value)
{
    if (value.isBool())
        return value.toBool();
    if (value.isInteger())
        return qint64(value.toInteger());
    if (value.isFractional())
        return value.toNumber();
    if (value.isText())
        return value.toText();
    if (const JsonList *list = value.asList()) {
        QVariantList items;
        for (const Json &item : *list)
            items.append(variantFromJson(item));
        return items;
    }
    if (const JsonMap *map = value.asMap()) {
        QVariantMap entries;
        for (const JsonEntry &entry : *map)
            entries.insert(entry.key, variantFromJson(entry.value));
        return entries;
    }
    // Null ends up here as an invalid QVariant, which jsonFromVariant() turns into null again.
    return {};
}

} // namespace plimor
