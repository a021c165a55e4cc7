// The invite link a message's text may hold, over any text. What it finds is
// always a code of 1 to 100 code characters that the text carries right after
// the product's own link prefix, ended as a link ends, and never a usable
// invite: it still has to be asked for.

#include "fuzz_support.h"

#include "core/build_constants.h"
#include "core/models/message.h"
#include "ui/invites/message_invite.h"

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<JsonMap> invite = messageInvite(Message(JsonMap{{u"content"_s, text}}));
    if (!invite)
        return 0;
    const QString code = (*invite)[u"code"].toText();
    check(!code.isEmpty() && code.size() <= 100, "a code has 1 to 100 characters", text);
    for (const QChar c : code)
        check((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
                  c == u'-',
              "a code holds only code characters", text);
    check((*invite)[u"valid"].isFalse(), "a link's invite is never taken as valid", text);
    const QString link = u"https://"_s + build::webHost + u"/i/"_s + code;
    // Some occurrence of the link is ended as a link ends (an earlier one
    // may go on with more code characters or another character).
    bool ended = false;
    for (qsizetype at = text.indexOf(link); at >= 0 && !ended; at = text.indexOf(link, at + 1)) {
        const qsizetype end = at + link.size();
        ended = end == text.size() || text.at(end).isSpace() || QStringView(u")]<>.,!?").contains(text.at(end));
    }
    check(ended, "the text carries the link, ended as a link ends", text);
    return 0;
}
