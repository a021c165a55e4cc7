/*
 * Shows a card while a web sign-in code waits for the signed-in user and sends that user's
 * approval. The band derives a key from the user and the code, and follow() swaps the card
 * whenever that key changes. A new card asks for its preview at once, and the approve button stays
 * disabled until the preview has arrived. Both requests run as background coroutines that hold the
 * card through a QPointer, because the card can be replaced while a request is under way.
 */
#include "ui/auth/browser_login_approval.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/session/sign_in_steps.h"
#include "state/state_texts.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

BrowserLoginApproval::BrowserLoginApproval(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"BrowserLoginApproval"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    follow();
    context.watch(
        this, [this] { return wantedKey(); }, [this] { follow(); });
}

QString BrowserLoginApproval::wantedKey() const
{
    PlimorState *state = _context.app();
    if (!state)
        return QString();
    const SessionState &session = state->session();
    const std::optional<QString> &code = state->signIn().webLoginCode();
    // Not over a guardian lock, a standing-only session or a sanction.
    if (!code || !session.fullSession())
        return QString();
    // User "42" with code "AB" gives "42:AB", so a change of either one yields a new key. The
    // empty string is kept for "nothing to show".
    return session.userId() + u':' + *code;
}

void BrowserLoginApproval::follow()
{
    const QString key = wantedKey();
    // An unchanged key keeps the card, so its loaded preview and a running approval survive
    // unrelated state changes. A non-empty key whose card has been destroyed falls through and
    // gets a new one. On the first call without a code both keys are empty, and the band is just
    // hidden.
    if (key == _key && (_card || key.isEmpty())) {
        setVisible(!key.isEmpty());
        return;
    }
    _key = key;
    if (_card) {
        retireWidget(_card);
        // A QPointer turns null only once its widget is destroyed, so it is cleared by hand;
        // otherwise card() could still return the retired card when no new one follows.
        _card = nullptr;
    }
    if (!key.isEmpty()) {
        _card = new detail::BrowserApprovalCard(_context, this);
        layout()->addWidget(_card);
    }
    setVisible(!key.isEmpty());
}

namespace detail {

BrowserApprovalCard::BrowserApprovalCard(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"browser-approval-card"_s);
    const PlimorTheme &theme = context.theme();
    _warning = plainLabel(context, QString(), theme.text.bodyMedium, theme.colors.onSurface);
    _warning->setAlignment(Qt::AlignCenter);
    _browser = plainLabel(context, QString(), theme.text.titleMedium, theme.colors.onSurface);
    _browser->setObjectName(u"browser-approval-browser"_s);
    _browser->setAlignment(Qt::AlignCenter);
    // Hidden until loadPreview() has a browser name and code to put in; until then retranslate()
    // writes a line with both parts empty.
    _browser->hide();
    _failure = plainLabel(context, QString(), theme.text.bodyMedium, theme.colors.error);
    _failure->setObjectName(u"browser-approval-failure"_s);
    _failure->setAlignment(Qt::AlignCenter);
    _failure->hide();
    auto *cancel = new PTextButton(context, u"cancel"_s, [this] {
        if (PlimorState *state = _context.app())
            state->signIn().dismissBrowserLogin();
    });
    cancel->setObjectName(u"browser-approval-cancel"_s);
    _approve = new PTextButton(context, u"webQrApprove"_s, [this] { approve(); });
    _approve->setObjectName(u"browser-approval-approve"_s);
    _approve->setEnabled(false);
    using namespace layout;
    Column{_warning, Space{4}, _browser, _failure, Space{4}, Row{Stretch{}, cancel, _approve, Stretch{}}.spacing(8)}
        .padding(QMargins(16, 10, 16, 8))
        .attachTo(this);
    // The labels were created empty and get their text here. Loading the preview comes last
    // because a QCoro task starts running at once and, when it finishes, touches the labels and
    // the approve button, which must exist by then.
    retranslate();
    context.watchLanguage(this, [this] { retranslate(); });
    loadPreview();
}

void BrowserApprovalCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), _context.surfaces().card);
    // One pixel row at the bottom edge serves as a divider: at a height of 90 it is row 89.
    painter.fillRect(QRect(0, height() - 1, width(), 1), _context.surfaces().outlineVariant);
}

void BrowserApprovalCard::retranslate()
{
    _warning->setText(_context.t(u"webQrWarning"_s));
    // The browser's name and its code come from the service: plain text.
    _browser->setText(_browserName + u" \u00b7 "_s + _context.t(u"webQrCode"_s) + u": "_s + _verify);
    _failure->setText(_context.t(u"error"_s));
}

void BrowserApprovalCard::loadPreview()
{
    PlimorState *state = _context.app();
    if (!state)
        return;
    // The lambda captures nothing and takes the card and the state as parameters. Parameters are
    // copied into the coroutine frame, while captures would live in the closure, which is gone
    // once loadPreview() returns.
    auto task = [](QPointer<BrowserApprovalCard> card, PlimorState *hub) -> QCoro::Task<> {
        std::optional<JsonMap> preview;
        try {
            preview = co_await hub->signIn().browserLoginPreview();
        } catch (...) {}
        // A card is made for one user and one code; a card still here is
        // still the one they want.
        if (!card)
            co_return;
        if (!preview) {
            // An exception and an empty answer both end here. _loaded stays false, so this card
            // can't approve; it can still be cancelled.
            card->_failure->show();
            co_return;
        }
        card->_browserName = string((*preview)[u"browser"]);
        card->_verify = string((*preview)[u"verify"]);
        card->_loaded = true;
        card->retranslate();
        card->_browser->show();
        // Must follow _loaded = true, since setApproving() enables the button only when the
        // preview is loaded.
        card->setApproving(false);
    };
    runInBackground(task(this, state), u"browser sign-in preview"_s);
}

void BrowserApprovalCard::approve()
{
    PlimorState *state = _context.app();
    // Without a loaded preview nothing is sent, and a second press during a request doesn't send
    // another.
    if (!state || !_loaded || _approving)
        return;
    setApproving(true);
    auto task = [](QPointer<BrowserApprovalCard> card, PlimorContext *plimor, PlimorState *hub) -> QCoro::Task<> {
        bool failed = false;
        try {
            co_await hub->signIn().approveBrowserLogin();
        } catch (...) {
            failed = true;
        }
        // An approved code is forgotten, which takes the card away.
        if (!card)
            co_return;
        // After a failure the button works again for another try; _loaded is still true, so the
        // preview isn't fetched anew.
        card->setApproving(false);
        if (failed)
            showPToast(card, *plimor, plimor->t(u"error"_s), std::nullopt, true);
    };
    runInBackground(task(this, &_context, state), u"browser sign-in approval"_s);
}

void BrowserApprovalCard::setApproving(bool approving)
{
    _approving = approving;
    _approve->setEnabled(_loaded && !approving);
}

} // namespace detail

} // namespace plimor

#include "moc_browser_login_approval.cpp"
