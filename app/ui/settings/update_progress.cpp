#include "ui/settings/update_progress.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "services/desktop_updater.h"
#include "state/plimor_state.h"
#include "state/session/client_version_state.h"
#include "state/state_services.h"
#include "state/voice/calls_state.h"
#include "state/voice/voice_room.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/tips/plain_tool_tip.h"

#include <QAccessible>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Stages in which the updater works by itself: the panel then hides the notes, the action and the
// dismiss button. Paused is left out, so that a person can resume or dismiss it.
bool updateBusyStage(UpdateStage stage)
{
    return stage == UpdateStage::checking || stage == UpdateStage::downloading || stage == UpdateStage::verifying ||
           stage == UpdateStage::installing;
}

} // namespace

QString UpdateProgressPanel::titleKey(int stage)
{
    switch (UpdateStage(stage)) {
    case UpdateStage::checking:
        return u"updateChecking"_s;
    case UpdateStage::downloading:
        return u"updateDownloading"_s;
    case UpdateStage::paused:
        return u"updatePaused"_s;
    case UpdateStage::verifying:
        return u"updateVerifying"_s;
    case UpdateStage::ready:
        return u"updateReadyMobile"_s;
    case UpdateStage::installing:
        return u"updateInstalling"_s;
    case UpdateStage::error:
        return u"updateErrorTitle"_s;
    // Both take the general title below, as does a number outside the enum. Without a default
    // label the compiler can warn when a new stage is not handled here.
    case UpdateStage::current:
    case UpdateStage::available:
        break;
    }
    return u"clientUpdateAvailable"_s;
}

UpdateProgressPanel::UpdateProgressPanel(PlimorContext &context, Fields fields, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _fields(std::move(fields))
{
    setObjectName(u"update-progress-panel"_s);
    // A default QColor is invalid, which is how a host that sets no ink gets the theme's colour.
    if (!_fields.ink.isValid())
        _fields.ink = context.colors().onSurface;
    build();
}

void UpdateProgressPanel::build()
{
    const PlimorTheme &theme = _context.theme();
    DesktopUpdater *updater = _fields.updater.get();
    // Without an updater the panel counts as current: it shows the general title and the host's
    // action, but no bar, figures or cancel button.
    const UpdateStage stage = updater ? updater->stage() : UpdateStage::current;
    const bool busy = updateBusyStage(stage);
    const QColor ink = _fields.ink;

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    const QString title = _context.t(titleKey(int(stage)));
    QLabel *heading = plainLabel(_context, title, theme.text.titleMedium, ink);
    heading->setObjectName(u"update-title"_s);
    heading->setAccessibleName(title);
    column->addWidget(heading);
    // Said again whenever a host rebuilds the panel in another stage.
    QAccessibleEvent announce(heading, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&announce);

    // Adds to the column at once, so the order of the calls below is the order on screen.
    const auto line = [&](const QString &name, const QString &text, bool small) {
        QLabel *label = plainLabel(_context, text, small ? theme.text.bodySmall : theme.text.bodyMedium, ink);
        label->setObjectName(name);
        column->addWidget(label);
        return label;
    };
    if (_fields.versionLabel)
        line(u"update-version"_s, _context.t(u"version"_s) + u' ' + *_fields.versionLabel, false);
    if (!_fields.notes.isEmpty() && !busy)
        line(u"update-notes"_s, _fields.notes, true);

    if (updater && (stage == UpdateStage::downloading || stage == UpdateStage::verifying)) {
        auto *bar = new QProgressBar;
        bar->setObjectName(u"update-bar"_s);
        bar->setAccessibleName(title);
        bar->setTextVisible(false);
        bar->setFixedHeight(4);
        // Only a download can have a known fraction; verifying takes one of the two branches
        // without an end.
        const std::optional<double> fraction =
            stage == UpdateStage::downloading ? updater->medicao().fracao() : std::nullopt;
        if (fraction) {
            // Thousandths give the bar finer steps than percent: a fraction of 0.4567 becomes 456.
            // refreshFigures uses the same scale and has to change along with this one.
            bar->setRange(0, 1000);
            bar->setValue(int(*fraction * 1000));
        } else if (_context.animationsDisabled()) {
            // A bar that would run back and forth stands still at the start.
            bar->setRange(0, 1000);
            bar->setValue(0);
        } else {
            // In Qt a range from 0 to 0 makes the bar a busy indicator without an end.
            bar->setRange(0, 0);
        }
        column->addWidget(bar);
        _bar = bar;
    }
    if (updater && (stage == UpdateStage::downloading || stage == UpdateStage::paused)) {
        const QString label = MedicaoAtualizacao::rotuloDe(_context.t(u"updateTimeRemaining"_s));
        auto *figures = new QWidget;
        figures->setObjectName(u"update-figures"_s);
        auto *wrap = new WrapLayout(12, 2, WrapLayout::Lines::packed, figures);
        wrap->setContentsMargins(0, 0, 0, 0);
        // refreshFigures pairs new texts with these labels by index, so they are kept in the order
        // in which textos gives them.
        for (const QString &text : MedicaoAtualizacao(updater->medicao(), label).textos()) {
            QLabel *figure = plainLabel(_context, text, theme.text.bodySmall, ink);
            wrap->addWidget(figure);
            _figures.append(figure);
        }
        column->addWidget(figures);
    }
    // A missing total and a total of 0 both count as unknown.
    if (updater && stage == UpdateStage::downloading && updater->total().value_or(0) < 1)
        line(u"update-unknown-total"_s, _context.t(u"updateUnknownTotal"_s), true);
    // The first attempt says nothing; the line appears from attempt 2 on.
    if (updater && stage == UpdateStage::downloading && updater->attempt() > 1)
        line(u"update-retrying"_s,
             _context.t(u"updateRetrying"_s).replace(u"{attempt}"_s, QString::number(updater->attempt())), true);
    if (stage == UpdateStage::error)
        line(
            u"update-failure"_s,
            _context.t(updater ? updater->failureKey().value_or(u"updateFailureNetwork"_s) : u"updateFailureNetwork"_s),
            false);
    if (stage == UpdateStage::ready && _fields.inCall)
        line(u"update-after-call"_s, _context.t(u"updateAfterCall"_s), true);

    auto *buttons = new QWidget;
    buttons->setObjectName(u"update-buttons"_s);
    auto *row = new WrapLayout(8, 8, WrapLayout::Lines::packed, buttons);
    row->setContentsMargins(0, 4, 0, 0);
    if (!busy) {
        QString label = _fields.actionLabel;
        // These stages replace the host's label; for current and available the host's own stands.
        if (stage == UpdateStage::ready)
            label = u"openMacInstaller"_s;
        else if (stage == UpdateStage::paused)
            label = u"updateResume"_s;
        else if (stage == UpdateStage::error)
            label = u"updateRetry"_s;
        auto *action = new PButton(_context, label);
        action->setObjectName(u"update-action"_s);
        // Two separate reasons to hold the action back: the updater is at work although its stage
        // is not a busy one, or an update is ready while a call is on. The button stays visible
        // but disabled, and gets no handler.
        const bool blocked = (updater && updater->busy()) || (stage == UpdateStage::ready && _fields.inCall);
        if (!blocked && _fields.action) {
            ActionFactory run = _fields.action;
            action->setOnPressed([run] { runInBackground(run(), u"client update"_s); });
        }
        action->setEnabled(!blocked && bool(_fields.action));
        row->addWidget(action);
    }
    if (updater && (stage == UpdateStage::downloading || stage == UpdateStage::checking)) {
        // The button's handler owns a share of the updater, so a press can still reach it whatever
        // becomes of the panel's fields.
        std::shared_ptr<DesktopUpdater> held = _fields.updater;
        auto *cancel = new PButton(
            _context, u"updateCancel"_s, [held] { held->cancel(); }, {}, true);
        cancel->setObjectName(u"update-cancel"_s);
        row->addWidget(cancel);
    }
    // Ready is not a busy stage, so it has to be ruled out by name.
    if (_fields.dismiss && !busy && stage != UpdateStage::ready) {
        auto *dismiss = new PButton(_context, u"clientUpdateDismiss"_s, _fields.dismiss, {}, true);
        dismiss->setObjectName(u"update-dismiss"_s);
        plainToolTip(dismiss, _context.t(u"clientUpdateDismiss"_s));
        row->addWidget(dismiss);
    }
    // Verifying and installing offer no button at all. The empty container has no parent yet, so
    // nothing else would delete it.
    if (row->count() > 0)
        column->addWidget(buttons);
    else
        delete buttons;
    // Taken last, from the same updater state that the lines above were built from; refreshFigures
    // compares against it.
    _builtShape = shape();
}

// Joins into one string the updater's values that decide which lines and buttons exist. When a
// total becomes known, for example, its part goes from 1 to 0, the strings differ and the
// unknown-total line goes with the rebuild. Values that merely move, such as the exact fraction,
// are left out, since they would force a rebuild at every step. Empty without an updater.
QString UpdateProgressPanel::shape() const
{
    DesktopUpdater *updater = _fields.updater.get();
    if (!updater)
        return QString();
    const UpdateStage stage = updater->stage();
    const std::optional<JsonMap> manifest = updater->manifest();
    QStringList parts{QString::number(int(stage)), QString::number(updater->busy()),
                      QString::number(updater->attempt()), updater->failureKey().value_or(QString()),
                      QString::number(updater->total().value_or(0) < 1)};
    // build does not read the manifest, but the version label and notes come from the host, so
    // another version or build has to send the panel back to it.
    if (manifest)
        parts << string(manifest->value(u"version")) << string(manifest->value(u"build"));
    // A bar that knows its end and one that runs back and forth differ.
    parts << QString::number(stage == UpdateStage::downloading && updater->medicao().fracao().has_value());
    return parts.join(u'|');
}

bool UpdateProgressPanel::refreshFigures()
{
    DesktopUpdater *updater = _fields.updater.get();
    if (!updater || shape() != _builtShape)
        return false;
    const UpdateStage stage = updater->stage();
    // The figures are read once: a different count of them is a different
    // panel, built again.
    QStringList texts;
    // The same stages as in build, so that an unchanged panel expects the same figures.
    if (stage == UpdateStage::downloading || stage == UpdateStage::paused) {
        const QString label = MedicaoAtualizacao::rotuloDe(_context.t(u"updateTimeRemaining"_s));
        texts = MedicaoAtualizacao(updater->medicao(), label).textos();
    }
    if (texts.size() != _figures.size())
        return false;
    // The bar also exists while verifying, where it has no fraction to show.
    if (_bar && stage == UpdateStage::downloading) {
        if (const std::optional<double> fraction = updater->medicao().fracao())
            _bar->setValue(int(*fraction * 1000));
    }
    for (qsizetype index = 0; index < texts.size(); ++index)
        if (QLabel *figure = _figures[index].data())
            figure->setText(texts[index]);
    return true;
}

// Searches at any depth below the host, so the panel may sit inside a card or another wrapper.
bool refreshUpdatePanel(QWidget *host)
{
    auto *panel = host ? host->findChild<UpdateProgressPanel *>() : nullptr;
    return panel && panel->refreshFigures();
}

UpdatePanelHost::UpdatePanelHost(PlimorContext &context, std::function<QWidget *()> build, QWidget *parent)
    : QWidget(parent),
      _build(std::move(build))
{
    setObjectName(u"update-panel-host"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // Built before the updater is looked up, so the host has its content even when there is no
    // state or updater to listen to.
    rebuild();
    if (PlimorState *state = context.app())
        if (const std::shared_ptr<DesktopUpdater> updater = state->services().updater) {
            _updater = updater;
            QPointer<UpdatePanelHost> self(this);
            // The listener holds a QPointer, not a bare this. It tries the refresh in place first,
            // and a false answer, which also covers a host without a panel, leads to the rebuild.
            _listener = updater->addListener([self] {
                if (self && !refreshUpdatePanel(self))
                    self->rebuild();
            });
        }
}

UpdatePanelHost::~UpdatePanelHost()
{
    // The host keeps only a weak reference; if the updater has already gone, there is no listener
    // left to remove.
    if (const std::shared_ptr<DesktopUpdater> updater = _updater.lock())
        updater->removeListener(_listener);
}

void UpdatePanelHost::rebuild()
{
    retireChildren(this);
    // A build that returns null leaves the host empty until the next change.
    if (QWidget *made = _build())
        layout()->addWidget(made);
}

ActionFactory clientUpdateAction(QPointer<QWidget> host, PlimorContext *context)
{
    return [host, context]() -> QCoro::Task<> {
        PlimorState *state = context->app();
        if (!state)
            co_return;
        const ActionFactory runUpdate = [state, host, context]() -> QCoro::Task<> {
            const std::shared_ptr<DesktopUpdater> updater = state->services().updater;
            const bool checks = updater && !state->clientVersion().updateActionRunning() &&
                                state->clientVersion().updateRoute() == ClientUpdateRoute::backgroundInstaller &&
                                updater->stage() != UpdateStage::ready;
            co_await state->clientVersion().runClientUpdate();
            // A check that found nothing newer leaves the row and the gate as
            // they were: without a word the press looks ignored.
            if (checks && host && context->app() == state && updater->stage() == UpdateStage::current)
                showPToast(host, *context, context->t(u"updateNothingNewer"_s));
        };
        co_await perform(host, context, runUpdate);
    };
}

// False when there is no state yet, so the panel does not hold back a ready update then.
bool updateInCall(PlimorContext &context)
{
    PlimorState *state = context.app();
    return state && (state->voice().voiceChannel().has_value() || state->calls().activeCall().has_value());
}

} // namespace plimor
