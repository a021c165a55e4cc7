/*
 * Puts profile text on the clipboard with a toast to confirm it, and opens the identity card's
 * place as a standard slot dialog, ending when that dialog's task does.
 */
#include "ui/people/profile_identity.h"

#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/slots/slot_dialog.h"
#include "ui/kit/theme/plimor_context.h"

#include <QClipboard>
#include <QGuiApplication>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t identityUserGlyph = 59731;

} // namespace

QCoro::Task<> copyProfileText(QPointer<QWidget> context, PlimorContext *plimor, QString text)
{
    QGuiApplication::clipboard()->setText(text);
    // The copy is already made here; a widget that has gone only costs the toast.
    if (context)
        showPToast(context, *plimor, plimor->t(u"identityCopied"_s));
    co_return;
}

QCoro::Task<> showProfileIdentity(QPointer<QWidget> context, PlimorContext *plimor, User, QRectF)
{
    co_await openSlotDialog(context, plimor, u"showProfileIdentity"_s, PGlyph::line(identityUserGlyph));
}

} // namespace plimor
