#include "ui/typing_styles/chat_typing_indicator.h"

#include "core/async/async.h"
#include "state/change_batcher.h"
#include "state/plimor_state.h"
#include "state/realtime/typing_state.h"
#include "state/state_texts.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/page/motions.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/report_dialog.h"
#include "ui/typing_styles/indicador_digitando.h"
#include "ui/typing_styles/typing_art.h"
#include "ui/typing_styles/typing_language.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t chatTypingReportGlyph = 59673;
constexpr qreal chatTypingReportSize = 15;
const QMargins chatTypingMargins(24, 2, 20, 8);
// The text size of the plain line's sentence.
constexpr qreal chatTypingPlainSize = 11;

} // namespace

ChatTypingIndicator::ChatTypingIndicator(PlimorContext &context, bool compact, ReportAction onReport, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _compact(compact),
      _onReport(std::move(onReport))
{
    setObjectName(u"composer-typing"_s);
    _column = new QVBoxLayout(this);
    _column->setSpacing(0);
    // What is shown stands at the top of the height kept for it.
    _column->setAlignment(Qt::AlignTop);
    if (!_onReport) {
        QPointer<ChatTypingIndicator> self(this);
        PlimorContext *plimor = &_context;
        _onReport = [self, plimor](const QString &styleId) {
            runInBackground(reportTypingStyleDialog(QPointer<QWidget>(self.data()), plimor, styleId),
                            u"typing style report"_s);
        };
    }
    if (PlimorState *state = _context.app()) {
        _typingWatch = state->batcher().bindableTypingSignal().addNotifier([this] { rebuild(); });
        _visibleWatch = state->batcher().bindableAppVisible().addNotifier([this] { rebuild(); });
    }
    // The controller comes and goes with the session and the feature, and
    // the texts follow the language.
    _context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            // A controller disposed and made anew may take the old one's
            // address: the indicator's own view of its controller tells.
            const bool indicatorLost = _indicator && !_indicator->controller();
            if (!state)
                return std::tuple(static_cast<void *>(nullptr), qint64(0), qint64(0), true, indicatorLost);
            return std::tuple(static_cast<void *>(state->typing().typingStyle()),
                              state->typing().typingStyleGeneration(), state->texts().languageRevision(),
                              state->windowActive(), indicatorLost);
        },
        [this] { rebuild(); });
    // Colours and sizes are taken when a line is made: a new look makes it anew.
    connect(&_context, &PlimorContext::appearanceChanged, this, [this] {
        _plainText.clear();
        rebuild();
    });
    rebuild();
}

void ChatTypingIndicator::setCompact(bool compact)
{
    if (_compact == compact)
        return;
    _compact = compact;
    rebuild();
}

void ChatTypingIndicator::clearShown(bool keepIndicator)
{
    for (QWidget *shown : {static_cast<QWidget *>(_hint), static_cast<QWidget *>(_plain)}) {
        if (shown) {
            _column->removeWidget(shown);
            shown->hide();
            shown->deleteLater();
        }
    }
    _hint = nullptr;
    _plain = nullptr;
    _plainText.clear();
    if (!keepIndicator && _indicator) {
        _column->removeWidget(_indicator);
        _indicator->hide();
        _indicator->deleteLater();
        _indicator = nullptr;
        _indicatorController = nullptr;
        _indicatorGeneration = -1;
    }
}

void ChatTypingIndicator::rebuild()
{
    PlimorState *state = _context.app();
    const QList<PessoaDigitando> people = state ? state->typing().typingPeople() : QList<PessoaDigitando>();
    ControleDigitando *controller = state ? state->typing().typingStyle() : nullptr;
    const qint64 generation = state ? state->typing().typingStyleGeneration() : 0;
    // The indicator gives one row to the first of the first three people
    // who has a style; the others are counted on it.
    QList<PessoaDigitando> lined = IndicadorDigitando::pessoas(people);
    const auto firstThree = lined.begin() + std::min<qsizetype>(lined.size(), IndicadorDigitando::shownPeople);
    const auto withStyle = std::find_if(lined.begin(), firstThree,
                                        [](const PessoaDigitando &person) { return !person.estiloId.isEmpty(); });
    const bool styled = controller && withStyle != firstThree;
    if (styled)
        std::rotate(lined.begin(), withStyle, withStyle + 1);

    const PTextStyle &small = _context.theme().text.bodySmall;
    QStringList names;
    for (const PessoaDigitando &person : people)
        names.append(person.displayName);
    const QString plainText = names.join(u", "_s) + u" "_s + _context.t(u"typing"_s);
    // The same plain line stays: made anew, its dots would pulse again at
    // every typing event.
    if (!people.isEmpty() && !styled && _plain && _plainText == plainText) {
        _column->setContentsMargins(chatTypingMargins);
        return;
    }
    if (people.isEmpty()) {
        clearShown(false);
        _shown = _compact ? Shown::nothing : Shown::hint;
        if (!_compact) {
            _hint = plainLabel(_context, _context.t(u"composerHint"_s), small.withSize(10),
                               _context.colors().onSurfaceVariant);
            _hint->setObjectName(u"composer-typing-hint"_s);
            // The whole width: aligned, a wrapping label takes the narrow
            // width of its own hint and breaks into lines the row has no
            // height for.
            _column->addWidget(_hint);
        }
    } else if (!styled) {
        clearShown(false);
        _shown = Shown::plain;
        _plainText = plainText;
        _plain = new TypingDots(_context, _plainText);
        _plain->setObjectName(u"composer-typing-plain"_s);
        // Its own minimum is the height of one word a line; the line takes
        // the height its names need at the width it gets.
        _plain->setMinimumHeight(1);
        _column->addWidget(_plain);
    } else {
        const bool sameController = _indicator && _indicatorController == controller &&
                                    _indicatorGeneration == generation && _indicator->controller() == controller;
        clearShown(sameController);
        _shown = Shown::styled;
        const bool paused = !(state->windowActive() && state->batcher().appVisible());
        const QString language = typingLanguageOf(_context);
        if (sameController) {
            _indicator->update(lined, language, paused);
        } else {
            QPointer<ChatTypingIndicator> self(this);
            PlimorContext *plimor = &_context;
            const TypingReportBuilder report = [self, plimor](const QString &styleId, QWidget *parent) -> QWidget * {
                auto *control = new PIcon(
                    *plimor, PGlyph::line(chatTypingReportGlyph), u"report"_s,
                    [self, styleId] {
                        if (self && self->_onReport)
                            self->_onReport(styleId);
                    },
                    false, std::nullopt, chatTypingReportSize, parent);
                control->setObjectName(u"typing-style-report"_s);
                return control;
            };
            // One row, as high as the height kept for the line: more rows
            // would push the composer up under the pointer.
            _indicator = new IndicadorDigitando(_context, lined, controller, language, typingArtBuilder(_context),
                                                report, paused, nullptr, 1);
            _indicatorController = controller;
            _indicatorGeneration = generation;
            _column->addWidget(_indicator, 0, Qt::AlignLeft);
        }
    }
    _column->setContentsMargins(_shown == Shown::nothing ? QMargins() : chatTypingMargins);
    // The compact line takes no room while nobody types.
    setMinimumHeight(_compact ? 0 : reservedHeight());
    updateGeometry();
}

int ChatTypingIndicator::reservedHeight() const
{
    PlimorState *state = _context.app();
    const PTextStyle &small = _context.theme().text.bodySmall;
    const int margins = chatTypingMargins.top() + chatTypingMargins.bottom();
    if (!state || !state->typing().typingStyle())
        return margins + qCeil(QFontMetricsF(_context.font(small.withSize(chatTypingPlainSize))).lineSpacing());
    const int text = qCeil(QFontMetricsF(_context.font(small)).lineSpacing());
    return margins + std::max({TypingArt::side, text, PIcon::side(_context, chatTypingReportSize)});
}

} // namespace plimor

#include "moc_chat_typing_indicator.cpp"
