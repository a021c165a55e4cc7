// Invite codes and scanned QR codes over any text: an accepted action names
// a well-formed id that its own link form gives back, and anything with
// white space or control characters is never an action.

#include "fuzz_support.h"

#include "core/rules/links.h"
#include "core/rules/plimor_qr_action.h"

#include <QRegularExpression>

using namespace plimor;
using namespace plimor::fuzz;
using namespace Qt::StringLiterals;

namespace {

// Runs one text through the QR action parser and the invite code parser, each on its own. An
// accepted action is checked for its characters, then for the form of its id by kind, then rebuilt
// as a link that must parse to the same action. A refused text ends its check at once, as refusal
// is a valid answer.
bool isLoginPart(const QString &text)
{
    // \z matches at the very end alone, where $ would also let a trailing line break through.
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9_-]{20,100}\\z"));
    return pattern.match(text).hasMatch();
}

// The link the product itself writes for an action.
QString linkOf(const PlimorQrAction &action)
{
    switch (action.kind) {
    case QrActionKind::profile:
        return profileUrl(action.id);
    case QrActionKind::invite:
        return u"plimor://invite/"_s + action.id;
    case QrActionKind::webLogin:
        return u"plimor://web-login/"_s + action.id;
    case QrActionKind::login:
        // Id and key go in unescaped: the form isLoginPart demands has no character that could end
        // either part early.
        return u"plimor://login/"_s + action.id + u"?key="_s + action.key;
    case QrActionKind::friend_:
        return u"plimor://friend/"_s + action.id;
    }
    return {};
}

void checkAction(const QString &text)
{
    const std::optional<PlimorQrAction> action = PlimorQrAction::parse(text);
    if (!action)
        return;
    check(text.size() <= 2048, "a long code is no action");
    for (const QChar c : text)
        check(c.unicode() > 0x20 && c.unicode() != 0x7f, "a code with white space or controls is no action", text);
    check(action->key.isEmpty() || action->kind == QrActionKind::login, "only a login carries a key");
    switch (action->kind) {
    case QrActionKind::invite:
        check(isInviteCode(action->id), "an invite action names an invite code", text);
        break;
    case QrActionKind::webLogin:
        check(isLinkToken(action->id), "a web login names a link token", text);
        break;
    case QrActionKind::login:
        check(isLoginPart(action->id) && isLoginPart(action->key), "a login names its code and key", text);
        break;
    case QrActionKind::friend_:
        check(isIdText(action->id), "a friend action names a user id", text);
        break;
    case QrActionKind::profile:
        check(profileUsernameFromLink(text) == action->id, "a profile action names the link's user", text);
        break;
    }
    // A link that is refused fails too, as an empty optional never equals a filled one.
    check(PlimorQrAction::parse(linkOf(*action)) == action, "an action reads back from its own link", text);
    // Looks at the scanned text, not the rebuilt link. Profile actions are left out; theirs was
    // compared through profileUsernameFromLink above.
    if (action->kind != QrActionKind::profile) {
        const std::optional<LinkUrl> url = LinkUrl::read(text);
        check(url && !url->hasUserInfo() && !url->hasPort() && !url->hasFragment(),
              "an action link has no user, port or fragment", text);
    }
}

void checkInvite(const QString &text)
{
    const QString code = parseInviteCode(text);
    // An empty code is how the parser says no.
    if (code.isEmpty())
        return;
    check(isInviteCode(code), "an invite code has the invite code form", text);
    // Unlike a QR action, an invite may be surrounded by white space, as pasted text often is, and
    // must come back without it.
    check(parseInviteCode(u"  "_s + code + u"\n"_s) == code, "a bare code reads with white space around it");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    checkAction(text);
    checkInvite(text);
    return 0;
}
