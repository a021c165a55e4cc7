/*
 * Builds the copy and save entries of an attachment's menu and carries out the save. A chosen save
 * entry starts a background action that hands saveAttachment a chooser, and the chooser opens the
 * file dialog and waits for its answer without blocking. Since these steps run after the calls
 * that set them up have returned, they keep copies of the strings and a guarded pointer to the
 * widget they started from.
 */
#include "ui/chat/attachments/attachment_actions.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/file_choice.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/theme/plimor_context.h"

#include <QClipboard>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QStandardPaths>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t attachmentCopyGlyph = 59668;
constexpr char32_t attachmentSaveGlyph = 59748;

} // namespace

QCoro::Task<std::optional<QString>> chooseAttachmentLocation(QPointer<QWidget> parent, QString suggestedName)
{
    // The parent may be gone by the time the chooser is called, and that is answered like a
    // cancel.
    if (!parent)
        co_return std::nullopt;
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // A dialog over a folder that is not there opens somewhere unrelated.
    if (!QDir().mkpath(folder))
        folder = QDir::homePath();
    auto *dialog =
        new QFileDialog(parent->window(), QString(), QDir(folder).filePath(attachmentFileName(suggestedName)));
    dialog->setObjectName(u"attachment-save-dialog"_s);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // The wait listens to an object of its own: the dialog may go with its
    // window while the wait is on, which counts as a cancel.
    auto relay = std::make_unique<DialogResultRelay>();
    // The relay lives as long as this coroutine does. It is also the receiver of both connections
    // below, so they end with it and a dialog destroyed later no longer reports here.
    DialogResultRelay *waiter = relay.get();
    // An invalid QVariant stands for a cancel. Accepting with no file, or with an empty path,
    // counts as one too.
    QObject::connect(dialog, &QDialog::finished, waiter, [waiter, dialog](int result) {
        const QStringList chosen = dialog->selectedFiles();
        if (result == QDialog::Accepted && !chosen.isEmpty() && !chosen.constFirst().isEmpty())
            Q_EMIT waiter->finished(chosen.constFirst());
        else
            Q_EMIT waiter->finished(QVariant());
    });
    QObject::connect(dialog, &QObject::destroyed, waiter, [waiter] { Q_EMIT waiter->finished(QVariant()); });
    closeWhatTheDialogLeft(dialog);
    // This returns at once, so the connections have to be in place before it.
    dialog->open();
    const QVariant result = co_await qCoro(waiter, &DialogResultRelay::finished);
    if (!result.isValid())
        co_return std::nullopt;
    co_return result.toString();
}

QString attachmentName(const JsonMap &attachment)
{
    return attachmentFileName(string(attachment[u"filename"]), string(attachment[u"content_type"]));
}

void saveAttachmentFile(PlimorContext &context, QWidget *anchor, const QString &url, const QString &name)
{
    PlimorState *state = context.app();
    // The action holds its own share of the API. Without a state it is null, and the action throws
    // once it runs instead of failing here, so that perform gets to handle the error.
    std::shared_ptr<HttpApi> api = state ? state->services().api : nullptr;
    QPointer<QWidget> guard(anchor);
    // `url` and `name` are references that may end before the action does, hence the copies.
    ActionFactory action = [api, url, name, guard]() -> QCoro::Task<> {
        if (!api)
            throw std::runtime_error("No connection to save the file with");
        SaveLocationChooser chooser = [guard](QString suggested) {
            return chooseAttachmentLocation(guard, std::move(suggested));
        };
        co_await saveAttachment(api, url, name, std::move(chooser));
    };
    runInBackground(perform(guard, &context, std::move(action)), u"save attachment"_s);
}

QList<MenuAction> attachmentActions(PlimorContext &context, QWidget *anchor, const JsonMap &attachment)
{
    const QString url = string(attachment[u"url"]);
    const QString name = attachmentName(attachment);
    MenuAction copy;
    copy.id = u"copy"_s;
    copy.icon = PGlyph::line(attachmentCopyGlyph);
    copy.onSelected = [url] {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(url);
    };
    MenuAction save;
    save.id = u"attach"_s;
    save.icon = PGlyph::line(attachmentSaveGlyph);
    QPointer<QWidget> guard(anchor);
    // Only the anchor is guarded: the entry does nothing once it is gone. The context is a plain
    // pointer and has to outlive the menu.
    PlimorContext *plimor = &context;
    save.onSelected = [plimor, guard, url, name] {
        if (guard)
            saveAttachmentFile(*plimor, guard, url, name);
    };
    return {copy, save};
}

} // namespace plimor
