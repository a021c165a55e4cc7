/*
 * Fills a centred column with the brand, a spinner and one line of text while the state starts.
 * The constructor writes the line once through refresh() and then, if there is a state, watches
 * its startup stage, language and language revision, so a change in one of them runs refresh()
 * again. refresh() translates the stage key and passes key and translation to stageText(), which
 * picks between the tables' text and the built-in wording.
 */
#include "ui/learning/learning_startup.h"

#include "state/plimor_state.h"
#include "state/state_texts.h"
#include "ui/kit/brand/brand.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/page/spinner.h"
#include "ui/kit/page/text_view.h"
#include "ui/kit/theme/plimor_context.h"

#include <QAccessible>

using namespace Qt::StringLiterals;

namespace plimor {

QString LearningStartup::stageText(const QString &stage, const QString &translated, const QString &language)
{
    if (translated != stage)
        return translated;
    // The tables load during the second stage, so only these two can be
    // shown before them.
    const bool languageStage = stage == u"learnLoadingLanguage";
    if (language == u"pt")
        return languageStage ? u"Preparando idioma e textos…"_s : u"Lendo as preferências deste aparelho…"_s;
    if (language == u"ja")
        return languageStage ? u"言語とテキストを準備中…"_s : u"この端末の設定を読み込み中…"_s;
    return languageStage ? u"Preparing language and text…"_s : u"Reading this device’s preferences…"_s;
}

LearningStartup::LearningStartup(PlimorContext &context, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _text(new TextView(context, QString(), context.theme().text.bodyMedium, Qt::AlignHCenter))
{
    setObjectName(u"learningStartup"_s);
    auto *brand = new Brand(context, 180);
    auto *spinner = new Spinner(context);
    using namespace layout;
    Column{
        Stretch{}, Aligned{brand, Qt::AlignHCenter}, Space{24}, Aligned{spinner, Qt::AlignHCenter}, Space{16}, _text,
        Stretch{},
    }
        .padding(24)
        .attachTo(this);
    // Without a state this is the only call, and the line stays at the built-in English
    // preferences text.
    refresh();
    if (PlimorState *state = context.app())
        context.watch(
            this,
            [state] {
                return std::tuple(state->startupStage(), state->texts().language(), state->texts().languageRevision());
            },
            [this] { refresh(); });
}

QString LearningStartup::text() const
{
    return _text->text();
}

void LearningStartup::refresh()
{
    PlimorState *state = _context.app();
    const QString stage = state ? state->startupStage() : u"learnLoadingPreferences"_s;
    const QString language = state ? state->texts().language() : u"en"_s;
    const QString text = stageText(stage, state ? state->t(stage) : stage, language);
    // A new language revision can leave the words as they were; stopping here avoids announcing
    // the same text again.
    if (text == _text->text())
        return;
    _text->setText(text);
    // Announced as it changes, as a live region would be.
    _text->setAccessibleName(text);
    QAccessibleEvent event(_text, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

} // namespace plimor

#include "moc_learning_startup.cpp"
