/*
 * Gives the invite screens their shared parts: the texts for expiry and link, sharing with a
 * clipboard fallback, the QR dialog and the saving of its picture. InviteTools is a row of three
 * buttons over these functions, whose handlers pass the link to the clipboard or to shareInvite,
 * or the whole invite to showInviteQr. The dialog's save button goes on to saveInviteQr, which
 * draws the picture anew with inviteQrPicture instead of taking the one on screen. Streamer mode
 * changes the text that is drawn, while copying, sharing and the code itself keep the real link.
 */
#include "ui/invites/invite_tools.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/json/readers.h"
#include "core/models/user.h"
#include "core/rules/links.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/date_patterns.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/images/qr_code_view.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/phone/call_sheet.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QSaveFile>
#include <QScrollArea>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t inviteCopyGlyph = 59668;
// Side and margin of the saved picture; the code fills what the margins leave, 512 - 2 * 32 = 448.
constexpr int qrPictureSide = 512;
constexpr int qrPictureMargin = 32;
// Sizes in the dialog: a code of 220 in a column of 240 leaves 10 on either side while no scroll
// bar takes room.
constexpr int qrShownSide = 220;
constexpr int qrColumnWidth = 240;

bool streamerMode(const PlimorContext &context)
{
    return context.app() && context.app()->settings().streamer();
}

void copyLink(const QString &link)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(link);
}

// The widget's place in global coordinates, as the anchor for the system's picker. No widget, or
// one without an area, gives no anchor.
std::optional<QRectF> shownRect(const QWidget *widget)
{
    if (!widget || widget->width() <= 0 || widget->height() <= 0)
        return std::nullopt;
    return QRectF(widget->mapToGlobal(QPoint(0, 0)), QSizeF(widget->size()));
}

// The clock of the state's services goes first; the shared Clock steps in without a state or
// without a service clock.
qint64 nowMs(const PlimorContext &context)
{
    PlimorState *state = context.app();
    if (state && state->services().clock)
        return state->services().clock->nowMs();
    return Clock::instance().nowMs();
}

} // namespace

QString inviteExpiry(PlimorContext &context, const Json &value)
{
    const std::optional<QDateTime> moment = value.isMissing() ? std::nullopt : date(value);
    if (!moment || !moment->isValid())
        return context.t(u"never"_s);
    const QString language = context.language();
    // Turned into local time before day and hour are taken from it: 23:30 UTC shows as 00:30 of
    // the next day at UTC+1.
    const QDateTime local = moment->toLocalTime();
    return formatDate(local, u"yMd", language) + u' ' + formatDate(local, u"Hm", language);
}

QString shownInviteLink(PlimorContext &context, const JsonMap &invite)
{
    return streamerMode(context) ? hiddenInviteText : inviteUrl(invite);
}

QCoro::Task<bool> shareInvite(QPointer<QWidget> source, PlimorContext *plimor, QString link)
{
    // Starts as false, so a missing state, a missing share service and a picker that did not
    // answer true all end in the copy below.
    bool shared = false;
    PlimorState *state = plimor ? plimor->app() : nullptr;
    if (state && state->services().share)
        shared = co_await state->services().share(link, shownRect(source), plimor->t(u"invite"_s));
    if (shared)
        co_return true;
    // The link is copied even when `source` went away while the picker was open; just the toast
    // needs the widget.
    copyLink(link);
    if (source && plimor)
        showPToast(source, *plimor, plimor->t(u"inviteCopied"_s));
    co_return false;
}

QImage inviteQrPicture(const QString &link)
{
    QImage picture(qrPictureSide, qrPictureSide, QImage::Format_RGB32);
    picture.fill(Qt::white);
    const QImage modules = qrModules(link, QrCorrection::low);
    // Without modules the picture stays plain white.
    if (!modules.isNull()) {
        QPainter painter(&picture);
        // Nearest pixels: a smoothed module would blur into its neighbours.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        const int side = qrPictureSide - 2 * qrPictureMargin;
        painter.drawImage(QRect(qrPictureMargin, qrPictureMargin, side, side), modules);
    }
    return picture;
}

QString saveInviteQr(const QString &link, const QString &folder, qint64 milliseconds)
{
    if (folder.isEmpty())
        throw std::runtime_error("Downloads unavailable");
    QDir directory(folder);
    if (!directory.mkpath(u"."_s))
        throw std::runtime_error("Downloads unavailable");
    // The name is claimed by creating it, so a second save in the same
    // millisecond takes the next one instead of replacing the first.
    QString path;
    // With 1000 taken and 1001 free, the loop ends at 1001. NewOnly makes the test and the
    // creation one step, and leaving the loop's body closes the claim before the picture is
    // written over it.
    for (qint64 stamp = milliseconds;; ++stamp) {
        path = directory.filePath(u"Plimor-QR-"_s + QString::number(stamp) + u".png"_s);
        QFile claim(path);
        if (claim.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            break;
        // A name that could not be created and does not exist is no clash but a folder that
        // refuses the file. Without this test the loop would go on trying further names there.
        if (!claim.exists())
            throw std::runtime_error("The picture could not be saved");
    }
    // QSaveFile writes to a temporary file and puts the finished picture over the empty claim on
    // commit. On failure the claim is removed, or an empty .png would stay behind.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !inviteQrPicture(link).save(&file, "PNG") || !file.commit()) {
        QFile::remove(path);
        throw std::runtime_error("The picture could not be saved");
    }
    return path;
}

QCoro::Task<> showInviteQr(QPointer<QWidget> context, PlimorContext *plimor, JsonMap invite)
{
    const QString link = inviteUrl(invite);
    const CallDialogBuilder builder = [link](PlimorContext &shown, std::function<void()> close) {
        auto *code = new QrCodeView(qrShownSide);
        code->setText(link, QrCorrection::low);
        code->setQuietZone(2);
        auto *inner = new QWidget;
        inner->setObjectName(u"invite-qr"_s);
        auto *column = new QVBoxLayout(inner);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        column->addWidget(code, 0, Qt::AlignHCenter);
        if (!streamerMode(shown)) {
            QLabel *text = plainLabel(shown, link, shown.theme().text.bodySmall, shown.colors().onSurfaceVariant);
            text->setObjectName(u"invite-qr-link"_s);
            text->setWordWrap(true);
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            column->addWidget(text);
        }
        auto *scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setWidget(inner);
        scroll->setFixedWidth(qrColumnWidth);
        // The hint is read after the column is filled, so it covers the link text too. A column of
        // 300 sets a minimum of 300, one of 700 a minimum of 420, and the rest can be scrolled to.
        scroll->setMinimumHeight(std::min(inner->sizeHint().height(), 420));
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->viewport()->setAutoFillBackground(false);
        auto *closeButton = new PButton(shown, u"close"_s, close, {}, true);
        closeButton->setObjectName(u"invite-qr-close"_s);
        auto *save = new PButton(shown, u"saveQr"_s);
        save->setObjectName(u"invite-qr-save"_s);
        QPointer<PButton> saving(save);
        PlimorContext *owner = &shown;
        save->setOnPressed([saving, owner, link] {
            const ActionFactory action = [saving, owner, link]() -> QCoro::Task<> {
                const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
                const QString path = saveInviteQr(link, folder, nowMs(*owner));
                if (saving)
                    showPToast(saving, *owner, owner->t(u"qrSaved"_s) + u": "_s + path);
                // Makes the lambda a coroutine, so an exception from saveInviteQr is kept in the
                // returned task instead of leaving the call itself.
                co_return;
            };
            runInBackground(perform(saving.data(), owner, action), u"save invite QR"_s);
        });
        return CallDialog{shown.t(u"inviteQr"_s), scroll, {closeButton, save}};
    };
    co_await adaptiveCallDialog(context, plimor, builder);
}

InviteTools::InviteTools(PlimorContext &context, JsonMap invite, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _invite(std::move(invite))
{
    setObjectName(u"invite-tools"_s);
    auto *wrap = new WrapLayout(8, 8, WrapLayout::Lines::packed, this);
    wrap->setContentsMargins(0, 0, 0, 0);
    PlimorContext *plimor = &_context;
    // The handlers hold this map and guarded buttons, not `this`. The context is a raw pointer and
    // has to outlive them.
    const JsonMap shown = _invite;
    auto *copy = new PButton(
        _context, u"copy"_s, [shown] { copyLink(inviteUrl(shown)); }, PGlyph::line(inviteCopyGlyph), true);
    copy->setObjectName(u"invite-copy"_s);
    auto *share = new PButton(_context, u"shareInvite"_s, {}, {}, true);
    share->setObjectName(u"invite-share"_s);
    // The button is made first and gets its handler afterwards, because the handler needs the
    // button as its anchor.
    QPointer<QWidget> shareSource(share);
    share->setOnPressed([shareSource, plimor, shown] {
        const ActionFactory action = [shareSource, plimor, shown]() -> QCoro::Task<> {
            co_await shareInvite(shareSource, plimor, inviteUrl(shown));
        };
        runInBackground(perform(shareSource, plimor, action), u"share invite"_s);
    });
    auto *qr = new PButton(_context, u"inviteQr"_s, {}, {}, true);
    qr->setObjectName(u"invite-qr-open"_s);
    QPointer<QWidget> qrSource(qr);
    qr->setOnPressed([qrSource, plimor, shown] {
        if (qrSource)
            runInBackground(showInviteQr(qrSource, plimor, shown), u"invite QR"_s);
    });
    wrap->addWidget(copy);
    wrap->addWidget(share);
    wrap->addWidget(qr);
}

} // namespace plimor

#include "moc_invite_tools.cpp"
