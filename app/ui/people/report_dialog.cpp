#include "ui/people/report_dialog.h"

#include "data/http/api_error.h"
#include "data/http/http_api.h"
#include "state/plimor_state.h"
#include "state/realtime/typing_state.h"
#include "state/state_services.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/scroll_bars.h"
#include "ui/kit/theme/plimor_context.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int reportFormWidth = 430;

QCoro::Task<> openReportForm(QPointer<QWidget> context, PlimorContext *plimor, QString targetType, QString targetId,
                             std::optional<QString> channelId, ReportSubmit onSubmit)
{
    // Named first: g++ 12 copies a closure built inside a co_await bitwise
    // and destroys it twice.
    const DialogBuilder builder = [plimor, targetType, targetId, channelId, onSubmit](DialogRoute &route) {
        auto *form = new ReportDialog(*plimor, route, targetType, targetId, channelId, onSubmit);
        // The form is taller than a small window allows once the text is large.
        auto *scroll = new QScrollArea;
        scroll->setObjectName(u"report-scroll"_s);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The form lies on the dialog's card: nothing of the scroll area's
        // own fill shows.
        QPalette palette = scroll->palette();
        for (auto role : {QPalette::Window, QPalette::Base})
            palette.setColor(role, Qt::transparent);
        scroll->setPalette(palette);
        scroll->setAutoFillBackground(false);
        scroll->viewport()->setAutoFillBackground(false);
        themeScrollBars(scroll, *plimor);
        scroll->setWidget(form);
        form->setAutoFillBackground(false);
        scroll->setFixedWidth(reportFormWidth);
        QWidget *window = route.window();
        // What the window leaves beside the title, the actions and the margins.
        const int room = window ? std::max(120, window->height() - 180) : 400;
        scroll->setMaximumHeight(room);
        // Its whole height when the window has room for it: the choice row
        // grows with its wrapped label.
        form->ensurePolished();
        const int whole = form->hasHeightForWidth() ? form->heightForWidth(reportFormWidth) : form->sizeHint().height();
        scroll->setMinimumHeight(std::min(room, whole));
        return alertDialog(*plimor, plimor->t(u"reportReason"_s), scroll, {form->cancelButton(), form->sendButton()});
    };
    co_await plimorDialog(context, plimor, builder);
}

} // namespace

const QList<std::pair<QString, QString>> &ReportDialog::reasons()
{
    static const QList<std::pair<QString, QString>> list{
        {u"spam"_s, u"spam"_s},          {u"harassment"_s, u"harassment"_s},       {u"hate"_s, u"hate"_s},
        {u"sexual"_s, u"sexual"_s},      {u"minor_safety"_s, u"minorSafety"_s},    {u"violence"_s, u"violence"_s},
        {u"self_harm"_s, u"selfHarm"_s}, {u"impersonation"_s, u"impersonation"_s}, {u"other"_s, u"other"_s},
    };
    return list;
}

ReportDialog::ReportDialog(PlimorContext &context, DialogRoute &route, QString targetType, QString targetId,
                           std::optional<QString> channelId, ReportSubmit onSubmit, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _route(&route),
      _targetType(std::move(targetType)),
      _targetId(std::move(targetId)),
      _channelId(std::move(channelId)),
      _onSubmit(std::move(onSubmit))
{
    setObjectName(u"report-dialog"_s);
    setAutoFillBackground(false);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    _reasonRow = new ChoiceRow(context, u"reportReason"_s, _reason, reasons(),
                               [this](const QString &value) { _reason = value; });
    _reasonRow->setObjectName(u"report-reason"_s);
    column->addWidget(_reasonRow);
    PField::Options options;
    options.lines = 4;
    _details = new PField(context, u"reportDetails"_s, {}, options);
    _details->setObjectName(u"report-details"_s);
    column->addWidget(_details);
    column->addStretch(1);

    QPointer<DialogRoute> target(&route);
    // The buttons go into the dialog's action row; the form owns what they do.
    _cancel = new PButton(
        context, u"cancel"_s, [target] { target ? target->close() : void(); }, std::nullopt, true);
    _cancel->setObjectName(u"report-cancel"_s);
    QPointer<ReportDialog> self(this);
    // One report per press: a second press while the first is on its way
    // would file the same report twice, so the button stays busy until the
    // answer comes.
    _send = new PButton(context, u"sendReport"_s);
    _send->setOnPressedAsync([self]() -> QCoro::Task<> {
        if (self)
            co_await send(self);
    });
    _send->setObjectName(u"report-send"_s);
}

QString ReportDialog::details() const
{
    return _details->text();
}

bool ReportDialog::sending() const
{
    return _send->busy();
}

void ReportDialog::submit()
{
    _send->click();
}

QCoro::Task<> ReportDialog::send(QPointer<ReportDialog> self)
{
    PlimorContext *plimor = &self->_context;
    const QString reason = self->_reason;
    // Exactly as typed: not trimmed, possibly empty.
    const QString details = self->details();
    const ReportSubmit onSubmit = self->_onSubmit;
    const QString targetType = self->_targetType;
    const QString targetId = self->_targetId;
    const std::optional<QString> channelId = self->_channelId;
    const ActionFactory action = [self, plimor, reason, details, onSubmit, targetType, targetId,
                                  channelId]() -> QCoro::Task<> {
        if (onSubmit) {
            co_await onSubmit(reason, details);
        } else {
            PlimorState *state = plimor->app();
            if (!state)
                throw ApiError(u"unavailable"_s, plimor->t(u"error"_s));
            JsonMap body{{u"target_type"_s, targetType}, {u"target_id"_s, targetId}};
            if (channelId)
                body.insert(u"channel_id"_s, *channelId);
            body.insert(u"reason"_s, reason);
            body.insert(u"details"_s, details);
            const Json payload = body;
            co_await state->services().rest().request(HttpMethod::Post, u"/reports"_s, payload);
        }
        if (!self || !self->_route)
            co_return;
        QPointer<QWidget> window = self->window();
        self->_route->close();
        if (window)
            showPToast(window, *plimor, plimor->t(u"reportSent"_s));
    };
    co_await perform(self.get(), plimor, action);
}

QCoro::Task<> reportDialog(QPointer<QWidget> context, PlimorContext *plimor, QString targetType, QString targetId)
{
    // No submit of its own: the form sends the report to the service.
    const ReportSubmit toService;
    co_await openReportForm(context, plimor, targetType, targetId, std::nullopt, toService);
}

QCoro::Task<> reportStreamDialog(QPointer<QWidget> context, PlimorContext *plimor, QString userId, QString channelId)
{
    const ReportSubmit toService;
    co_await openReportForm(context, plimor, u"stream"_s, userId, channelId, toService);
}

QCoro::Task<> reportTypingStyleDialog(QPointer<QWidget> context, PlimorContext *plimor, QString styleId)
{
    PlimorState *state = plimor->app();
    // The service and its generation as they are now: the service object
    // outlives a sign-out, so the generation is what tells a new session.
    ControleDigitando *service = state ? state->typing().typingStyle() : nullptr;
    const qint64 generation = state ? state->typing().typingStyleGeneration() : 0;
    const ReportSubmit submit = [plimor, state, service, generation, styleId](QString reason,
                                                                              QString details) -> QCoro::Task<> {
        if (!service || plimor->app() != state || state->typing().typingStyle() != service ||
            state->typing().typingStyleGeneration() != generation)
            throw ApiError(u"session_changed"_s, plimor->t(u"sessionRevoked"_s), 0);
        co_await state->typing().reportTypingStyle(styleId, reason, details);
    };
    co_await openReportForm(context, plimor, u"typing_style"_s, styleId, std::nullopt, submit);
}

} // namespace plimor

#include "moc_report_dialog.cpp"
