/*
 * Turns a notification click into text and back. The routed form copies the listed routing keys
 * and the action into a JSON object, encodes it as base64url and puts a prefix before it; decoding
 * undoes these steps and yields an empty map at the first one that fails. The plain form starts
 * "plimor:", which lacks the routed prefix, so the decoder turns it away.
 */
#include "services/alerts/notification_payload.h"

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

const QString payloadPrefix = u"plimor-json:"_s;

// Works as an allowlist: a record field not named here is dropped from the payload.
constexpr QStringView payloadRoutingKeys[] = {
    u"kind", u"type",    u"channel_id", u"message_id", u"thread_root_id", u"invite_code", u"invite_id",
    u"code", u"call_id", u"case_id",    u"username",   u"live_id",        u"clip_slug"};

} // namespace

QString notificationActivation(const JsonMap &routing, const QString &action)
{
    JsonMap carried;
    for (QStringView key : payloadRoutingKeys) {
        const Json &value = routing[key];
        if (!value.isMissing())
            carried.insert(key.toString(), value);
    }
    carried.insert(u"action"_s, action);
    return payloadPrefix + QString::fromLatin1(encodeJson(Json(carried)).toBase64(QByteArray::Base64UrlEncoding));
}

JsonMap decodeNotificationActivation(const QString &text)
{
    if (!text.startsWith(payloadPrefix))
        return {};
    const QStringView rest = QStringView(text).mid(payloadPrefix.size());
    // Anything beyond ASCII would turn into "?" on the way to bytes.
    if (std::any_of(rest.begin(), rest.end(), [](QChar c) { return c.unicode() > 0x7f; }))
        return {};
    // The abort flag makes a stray character fail the whole decode instead of being skipped.
    const QByteArray::FromBase64Result bytes = QByteArray::fromBase64Encoding(
        rest.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes)
        return {};
    try {
        const Json value = decodeJson(*bytes);
        // Valid JSON that is not an object, such as an array, falls through to the empty result.
        if (const JsonMap *map = value.asMap())
            return map->copy();
    } catch (...) {
        // Anything that does not decode is no activation.
    }
    return {};
}

QString plainNotificationPayload(qint64 id, const QString &action)
{
    return u"plimor:"_s + QString::number(id) + u':' + action;
}

QString escapeNotificationMarkup(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    // One pass over the input, so the ampersand that begins a replacement is not escaped again.
    for (QChar c : text) {
        if (c == u'&')
            escaped += u"&amp;"_s;
        else if (c == u'<')
            escaped += u"&lt;"_s;
        else if (c == u'>')
            escaped += u"&gt;"_s;
        else
            escaped += c;
    }
    return escaped;
}

} // namespace plimor
