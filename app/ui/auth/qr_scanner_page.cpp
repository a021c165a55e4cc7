/*
 * Turns a pasted or pending link into an action the user must confirm, then carries it out against
 * the service. read() parses the text, hands some kinds straight to the link handler and for the
 * rest loads details into _action and _details; rebuildAction() draws the confirmation panel from
 * these two, and approve() sends the answer. Coroutines outlive the call that began them, so after
 * waiting they check that the page still exists and that the user and sign-in are unchanged. A
 * read counter drops replies to superseded reads, and _busy keeps a second approval from starting
 * while one runs.
 */
#include "ui/auth/qr_scanner_page.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/deep_links.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_text_button.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/page/page_frame.h"
#include "ui/kit/theme/plimor_context.h"

#include <QIntValidator>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// The user and sign-in an action was read under.
struct Reader {
    // Both fields must match for two readers to be equal: the same user under another session
    // family counts as a different reader.
    QString userId;
    std::optional<QString> family;
};

// Dereferences the state unchecked, so callers test it for null first.
Reader readerOf(PlimorState *state)
{
    return {state->session().userId(), state->session().sessionFamily()};
}

} // namespace

QrScannerPage::QrScannerPage(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"QrScannerPage"_s);
    const PlimorTheme &theme = context.theme();
    auto *hint = plainLabel(context, context.t(u"qrScanHint"_s), theme.text.bodyMedium, theme.colors.onSurfaceVariant);
    hint->setWordWrap(true);
    // This client has no camera: the button stays as a sign of what the
    // page is for.
    auto *scan = new PButton(context, u"scanQr"_s);
    scan->setObjectName(u"qr-scan"_s);
    scan->setEnabled(false);
    _link = new PField(context, u"qrPasteLink"_s);
    _link->setObjectName(u"qr-link"_s);
    _continue = new PButton(
        context, u"continue"_s, [this] { read(_link->text()); }, std::nullopt, true);
    _continue->setObjectName(u"qr-continue"_s);
    _message = plainLabel(context, QString(), theme.text.bodyMedium, theme.colors.onSurface);
    _message->setObjectName(u"qr-message"_s);
    _message->setWordWrap(true);
    _message->hide();
    // A lasting holder keeps the panel's place between message and progress bar, while
    // rebuildAction() replaces the panel inside it.
    _actionHolder = new QWidget;
    _actionHolder->setLayout(new QVBoxLayout);
    _actionHolder->layout()->setContentsMargins(0, 0, 0, 0);
    _progress = new QProgressBar;
    // A range of 0 to 0 makes Qt show a moving busy bar instead of a percentage.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setMaximumHeight(4);
    _progress->hide();

    PageFrame::Options options;
    options.children = {hint,     layout::Row{scan, layout::Stretch{}}.emerge(),
                        _link,    layout::Row{_continue, layout::Stretch{}}.emerge(),
                        _message, _actionHolder,
                        _progress};
    auto *frame = new PageFrame(context, context.t(u"scanQr"_s), options);
    layout::Column{frame}.attachTo(this);

    context.watch(
        this,
        [&context] {
            PlimorState *state = context.app();
            if (!state)
                return QString();
            const std::optional<QString> &pending = state->links().pendingQr();
            // The watched value changes when either the user or the pending link does. The line
            // break keeps the two apart: without it, "a" with "bc" would look the same as "ab"
            // with "c".
            return state->session().userId() + u'\n' + pending.value_or(QString());
        },
        [this] { takePending(); });
    // A link may already be waiting when the page is built, so it is asked for once here as well.
    takePending();
}

void QrScannerPage::takePending()
{
    PlimorState *state = _context.app();
    if (!state)
        return;
    const std::optional<QString> link = state->links().takePendingQr();
    if (!link)
        return;
    const QString text = *link;
    // Put off to the event loop, so a link found during construction is read after the constructor
    // has returned. With the page as context object, Qt drops the call if the page is destroyed
    // first.
    QTimer::singleShot(0, this, [this, text] {
        _link->setText(text);
        read(text);
    });
}

// Takes a text key, not the text itself; an empty key clears and hides the label.
void QrScannerPage::setMessage(const QString &key)
{
    _messageKey = key;
    _message->setText(key.isEmpty() ? QString() : _context.t(key));
    _message->setVisible(!key.isEmpty());
}

void QrScannerPage::setBusy(bool busy)
{
    _busy = busy;
    _continue->setEnabled(!busy);
    _progress->setVisible(busy);
    // Only the buttons follow: a typed two-factor code stays for a retry.
    if (_actionPanel) {
        for (const QString &name : {u"qr-approve"_s, u"qr-cancel"_s}) {
            // Finds the buttons by the object names rebuildAction() gives them. A renamed button
            // would be skipped silently and stay enabled during a run.
            if (auto *button = _actionPanel->findChild<QWidget *>(name))
                button->setEnabled(!busy);
        }
    }
}

// With both values gone, rebuildAction() removes the panel and builds no new one; the link field
// keeps its text.
void QrScannerPage::cancel()
{
    _action.reset();
    _details.reset();
    rebuildAction();
}

void QrScannerPage::read(const QString &text)
{
    // Raised before parsing, so even invalid text outdates a load under way: if read 3 is waiting
    // and read 4 turns out invalid, the reply to 3 finds the counter at 4 and is dropped.
    const quint64 read = ++_reads;
    const QString trimmed = text.trimmed();
    const std::optional<PlimorQrAction> parsed = PlimorQrAction::parse(trimmed);
    _action.reset();
    _details.reset();
    setMessage(QString());
    rebuildAction();
    if (!parsed) {
        setMessage(u"qrInvalid"_s);
        return;
    }
    PlimorState *state = _context.app();
    if (!state || !state->session().signedIn())
        return;
    const Reader reader = readerOf(state);
    // Kept for approve(), which refuses the action if the user or sign-in has changed since this
    // read.
    _readUser = reader.userId;
    _readFamily = reader.family;
    const PlimorQrAction action = *parsed;
    // These two kinds need no confirmation here: the link handler gets the trimmed text and no
    // panel is built.
    if (action.kind == QrActionKind::webLogin || action.kind == QrActionKind::profile) {
        runInBackground(state->links().handleLink(trimmed, LinkSource::qrScanner), u"QR link"_s);
        return;
    }
    if (action.kind == QrActionKind::friend_ && action.id == reader.userId) {
        setMessage(u"qrOwnProfile"_s);
        return;
    }
    const QPointer<QrScannerPage> page(this);
    // The details are shown only to the read that asked for them, under the
    // same user and sign-in.
    auto load = [page, state, action, read, reader]() -> QCoro::Task<> {
        // An invitation makes no request and leaves this map empty. Once stored it still counts as
        // set, which is what rebuildAction() and approve() test.
        JsonMap details;
        if (action.kind == QrActionKind::login) {
            const Json body = JsonMap{{u"id"_s, action.id}, {u"key"_s, action.key}};
            details = object(co_await state->services().rest().request(HttpMethod::Post, u"/auth/qr/inspect"_s, body));
        } else if (action.kind == QrActionKind::friend_) {
            const QString path = apiPath({u"users", action.id});
            details = object(co_await state->services().rest().request(HttpMethod::Get, path));
        }
        if (!page || page->_reads != read)
            co_return;
        const Reader now = readerOf(state);
        if (now.userId != reader.userId || now.family != reader.family)
            co_return;
        page->_action = action;
        page->_details = std::move(details);
        page->rebuildAction();
    };
    runInBackground(perform(this, &_context, load), u"QR link details"_s);
}

void QrScannerPage::approve()
{
    PlimorState *state = _context.app();
    if (!_action || !_details || _busy || !state)
        return;
    const Reader reader = readerOf(state);
    // The panel may have been open while the account changed; an action read by one user must not
    // be approved by another.
    if (!state->session().signedIn() || reader.userId != _readUser || reader.family != _readFamily) {
        _action.reset();
        _details.reset();
        setMessage(u"qrExpired"_s);
        rebuildAction();
        return;
    }
    setBusy(true);
    const PlimorQrAction action = *_action;
    // The run works on its own copies, because a later read or cancel resets the members while it
    // waits.
    const JsonMap details = _details->copy();
    const QString mfa = _mfa ? _mfa->text().trimmed() : QString();
    const QPointer<QrScannerPage> page(this);
    // Set as the last step of the run, so it stays false when anything before it throws. The task
    // below reads it to tell success from failure.
    auto done = std::make_shared<bool>(false);
    auto run = [state, action, details, mfa, reader, done]() -> QCoro::Task<> {
        const auto same = [state, reader] {
            const Reader now = readerOf(state);
            return now.userId == reader.userId && now.family == reader.family;
        };
        if (action.kind == QrActionKind::login) {
            JsonMap body{{u"id"_s, action.id}, {u"key"_s, action.key}};
            // The code is left out of the body when no field was shown or nothing was typed.
            if (!mfa.isEmpty())
                body.insert(u"code"_s, mfa);
            const Json sent = std::move(body);
            co_await state->services().rest().request(HttpMethod::Post, u"/auth/qr/approve"_s, sent);
        } else if (action.kind == QrActionKind::friend_) {
            // If this person has already sent a request, it is answered with a PUT on their id;
            // otherwise a new request goes out by username. The id may stand on the entry itself
            // or on its nested user, so both are compared.
            bool incoming = false;
            for (const Json &entry : state->directMessages().relationships()) {
                const JsonMap relation = object(entry);
                if (string(relation[u"type"]) == u"incoming" &&
                    (string(relation[u"id"]) == action.id || string(object(relation[u"user"])[u"id"]) == action.id))
                    incoming = true;
            }
            if (incoming) {
                const QString path = apiPath({u"relationships", action.id});
                co_await state->services().rest().request(HttpMethod::Put, path);
            } else {
                const Json body = JsonMap{{u"username"_s, string(details[u"username"])}};
                co_await state->services().rest().request(HttpMethod::Post, u"/relationships"_s, body);
            }
            const Json list = co_await state->services().rest().request(HttpMethod::Get, u"/relationships"_s);
            // The user may have changed during the requests; the fetched list must not replace
            // another account's relationships.
            if (same()) {
                state->directMessages().replaceRelationships(list.isList() ? list.toList() : JsonList());
                state->directMessages().bumpRelationshipsRevision();
                co_await state->directMessages().refreshDmSendState();
                state->changed();
            }
        } else {
            const QString link = u"plimor://invite/"_s + action.id;
            co_await state->links().handleLink(link, LinkSource::qrScanner);
        }
        *done = true;
    };
    // Captures nothing and takes all it needs as parameters, which are copied into the coroutine's
    // frame and so outlive this function and the lambda.
    auto task = [](QPointer<QrScannerPage> target, PlimorContext *plimor, ActionFactory work,
                   std::shared_ptr<bool> succeeded, QrActionKind kind, PlimorState *hub,
                   Reader asked) -> QCoro::Task<> {
        co_await perform(target.data(), plimor, work);
        if (!target)
            co_return;
        const Reader now = readerOf(hub);
        // After a failure the action, details and typed code stay, so the user can try again.
        if (*succeeded && now.userId == asked.userId && now.family == asked.family) {
            target->_action.reset();
            target->_details.reset();
            target->setMessage(kind == QrActionKind::login ? u"qrApproved"_s : u"saved"_s);
            target->_link->setText(QString());
        }
        // Reached after success and failure alike; while _busy stayed set, approve() would return
        // at once.
        target->setBusy(false);
    };
    runInBackground(task(page, &_context, run, done, action.kind, state, reader), u"QR action"_s);
}

void QrScannerPage::rebuildAction()
{
    if (_actionPanel) {
        _actionPanel->hide();
        // Deletion is deferred because cancel() gets here from a click on a button inside this
        // panel, which must survive its own handler.
        _actionPanel->deleteLater();
        _actionPanel = nullptr;
        // The field belongs to the old panel; approve() would otherwise read through a dangling
        // pointer.
        _mfa = nullptr;
    }
    if (!_action || !_details)
        return;
    const PlimorTheme &theme = _context.theme();
    const JsonMap &details = *_details;
    auto *column = new QWidget;
    auto *rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    const auto line = [&](const QString &text, const PTextStyle &style, QColor colour) {
        // Service texts: plain text only.
        auto *label = plainLabel(_context, text, style, colour);
        label->setWordWrap(true);
        rows->addWidget(label);
        return label;
    };
    const bool login = _action->kind == QrActionKind::login;
    const QString title = login                                    ? u"qrApproveLogin"_s
                          : _action->kind == QrActionKind::friend_ ? u"addFriend"_s
                                                                   : u"joinServer"_s;
    line(_context.t(title), theme.text.titleMedium, theme.colors.onSurface);
    if (login) {
        line(_context.t(u"qrLoginWarning"_s), theme.text.bodyMedium, theme.colors.error);
        line(string(details[u"device_name"]) + u" · "_s + string(details[u"platform"]), theme.text.bodyMedium,
             theme.colors.onSurface);
        line(string(details[u"code"]), theme.text.headlineSmall, theme.colors.onSurface)
            ->setObjectName(u"qr-login-code"_s);
        line(_context.t(u"qrMatchCode"_s), theme.text.bodyMedium, theme.colors.onSurfaceVariant);
        // A missing or false value gives no field, and approve() then sends no code.
        if (details[u"mfa_required"].isTrue()) {
            PField::Options options;
            options.inputFormatter = new QRegularExpressionValidator(QRegularExpression(u"[0-9]*"_s));
            _mfa = new PField(_context, u"mfa"_s, QString(), options);
            _mfa->setObjectName(u"qr-mfa"_s);
            rows->addWidget(_mfa);
        }
    } else if (_action->kind == QrActionKind::friend_) {
        // Falls back to the username when there is no display name.
        const QString name = string(details[u"display_name"], string(details[u"username"]));
        line(name, theme.text.bodyLarge, theme.colors.onSurface)->setObjectName(u"qr-friend-name"_s);
    } else {
        line(_action->id, theme.text.bodyLarge, theme.colors.onSurface)->setObjectName(u"qr-invite-code"_s);
    }
    auto *approveButton = new PButton(_context, login ? u"qrApproveLogin"_s : u"continue"_s, [this] { approve(); });
    approveButton->setObjectName(u"qr-approve"_s);
    // A panel rebuilt during a run starts with its buttons disabled, as setBusy() reaches only the
    // panel present when it is called.
    approveButton->setEnabled(!_busy);
    auto *cancelButton = new PTextButton(_context, u"cancel"_s, [this] {
        if (!_busy)
            cancel();
    });
    cancelButton->setObjectName(u"qr-cancel"_s);
    cancelButton->setEnabled(!_busy);
    rows->addWidget(layout::Row{approveButton, cancelButton, layout::Stretch{}}.spacing(8).emerge());
    _actionPanel = new Panel(_context, column);
    _actionPanel->setObjectName(u"qr-action"_s);
    _actionHolder->layout()->addWidget(_actionPanel);
}

} // namespace plimor

#include "moc_qr_scanner_page.cpp"
