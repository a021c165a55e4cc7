// The payload a desktop notification carries and the platform hands back
// when it is clicked or one of its actions is chosen, over any text: only
// the program's own payloads decode, the routing they carry comes back as
// it went out with the action named, and what the notification shows can
// hold no markup.

#include "fuzz_support.h"

#include "core/json/readers.h"
#include "services/alerts/notification_payload.h"

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

// The routing keys a payload carries; the rest of a record stays behind.
constexpr QStringView carriedKeys[] = {u"kind",        u"type",      u"channel_id", u"message_id", u"thread_root_id",
                                       u"invite_code", u"invite_id", u"code",       u"call_id",    u"case_id",
                                       u"username",    u"live_id",   u"clip_slug"};

void checkRoundTrip(const JsonMap &routing, const QString &action)
{
    const QString payload = notificationActivation(routing, action);
    for (const QChar c : payload)
        check(c.unicode() > 0x20 && c.unicode() < 0x7f, "a payload is printable ASCII", payload);
    const JsonMap back = decodeNotificationActivation(payload);
    check(back[u"action"].isText() && back[u"action"].toText() == action, "a payload names its action", action);
    for (const QStringView key : carriedKeys)
        check(sameJson(back[key], routing[key]), "a routing key comes back as it went out", key.toString());
    for (const JsonEntry &entry : back)
        check(entry.key == u"action" || std::find(std::begin(carriedKeys), std::end(carriedKeys),
                                                  QStringView(entry.key)) != std::end(carriedKeys),
              "a payload carries nothing but routing", entry.key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);

    // What the platform gave back, taken as it came.
    const JsonMap activation = decodeNotificationActivation(text);
    if (!activation.isEmpty())
        check(text.startsWith(u"plimor-json:"_s), "only the program's own payloads decode", text);

    const QString escaped = escapeNotificationMarkup(text);
    check(!escaped.contains(u'<') && !escaped.contains(u'>'), "shown text holds no markup", text);
    QString unescaped = escaped;
    unescaped.replace(u"&lt;"_s, u"<"_s).replace(u"&gt;"_s, u">"_s).replace(u"&amp;"_s, u"&"_s);
    check(unescaped == text, "escaping loses nothing", text);

    const Json value = decodedOrAbsent(bytes);
    if (const JsonMap *routing = value.asMap()) {
        checkRoundTrip(*routing, u"open"_s);
        checkRoundTrip(*routing, string((*routing)[u"action"], u"reply"_s));
    }
    return 0;
}
