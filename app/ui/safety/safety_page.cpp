/*
 * Lays out a single scroll of safety information inside a page frame: a privacy panel, a wrapping
 * set of legal buttons, the age-verification status and the account standing under its heading.
 * Everything is built once in the constructor, and the page keeps no fields of its own. Only the
 * legal buttons act here: a click starts a background task that looks up the document's address in
 * the settings state and opens it externally.
 */
#include "ui/safety/safety_page.h"

#include "core/async/async.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "ui/age/age_verification_status.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/page/page_frame.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/standing/account_standing.h"

#include <QLabel>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t safetyPrivacyGlyph = 59723;
constexpr char32_t safetyDocumentGlyph = 59671;

} // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The label key and the code must not be swapped: the "privacyPolicy" label goes with the
// code "privacy", and the code is what legalUrl() and the button's object name use.
const QList<std::pair<QString, QString>> &SafetyPage::legalDocuments()
{
    static const QList<std::pair<QString, QString>> documents{{u"terms"_s, u"terms"_s},
                                                              {u"privacyPolicy"_s, u"privacy"_s},
                                                              {u"guidelines"_s, u"guidelines"_s},
                                                              {u"minors"_s, u"minors"_s},
                                                              {u"moderation"_s, u"moderation"_s}};
    return documents;
}

SafetyPage::SafetyPage(PlimorContext &context, QWidget *parent) : QWidget(parent)
{
    setObjectName(u"safety-page"_s);
    const PlimorTheme &theme = context.theme();
    QLabel *heading = plainLabel(context, context.t(u"privacy"_s), theme.text.titleMedium, context.colors().onSurface);
    QLabel *note =
        plainLabel(context, context.t(u"familyPrivacy"_s), theme.text.bodySmall, context.colors().onSurfaceVariant);
    // Without wrapping, the note would ask for the width of its whole text on one line.
    note->setWordWrap(true);
    QWidget *privacy = layout::Row{new GlyphView(PGlyph::line(safetyPrivacyGlyph), 40, context.colors().secondary),
                                   layout::Expanded{layout::Column{heading, note}.spacing(4).emerge()}}
                           .spacing(14)
                           .emerge();
    auto *privacyPanel = new Panel(context, privacy, 18);
    privacyPanel->setObjectName(u"safety-privacy"_s);

    auto *documents = new QWidget;
    documents->setObjectName(u"safety-documents"_s);
    auto *wrap = new WrapLayout(12, 12, WrapLayout::Lines::packed, documents);
    wrap->setContentsMargins(0, 0, 0, 0);
    PlimorContext *plimor = &context;
    for (const auto &[label, document] : legalDocuments()) {
        // The task is tied to the buttons' container through a QPointer, which turns null if the
        // page is destroyed before the click's work runs.
        QPointer<QWidget> owner(documents);
        const QString code = document;
        auto *button = new PButton(
            context, label,
            [plimor, owner, code] {
                runInBackground(perform(owner.data(), plimor,
                                        [plimor, code]() -> QCoro::Task<> {
                                            // The state is read at the click, not when the page is
                                            // built, so the button follows the current state and
                                            // does nothing when there is none.
                                            PlimorState *state = plimor->app();
                                            if (!state)
                                                co_return;
                                            co_await state->settings().openExternal(state->settings().legalUrl(code));
                                        }),
                                u"legal document"_s);
            },
            PGlyph::line(safetyDocumentGlyph), true);
        button->setObjectName(u"safety-legal-"_s + code);
        wrap->addWidget(button);
    }

    QLabel *standing =
        plainLabel(context, context.t(u"standing"_s), theme.text.titleMedium, context.colors().onSurface);
    standing->setObjectName(u"safety-standing-heading"_s);
    PageFrame::Options options;
    // The frame is handed keys for its title and subtitle, unlike the labels above, whose text has
    // already gone through context.t().
    options.subtitle = u"familyHint"_s;
    // The standing heading is a separate child and has to stay directly before the AccountStanding
    // it introduces.
    options.children = {privacyPanel, documents, new AgeVerificationStatus(context), standing,
                        new AccountStanding(context)};
    auto *frame = new PageFrame(context, u"safety"_s, options);
    frame->setObjectName(u"safety-frame"_s);
    layout::Column{layout::Expanded{frame}}.attachTo(this);
}

} // namespace plimor

#include "moc_safety_page.cpp"
