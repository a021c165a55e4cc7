/*
 * Shows who is typing as one row per person, with a count for the people left over. Construction
 * and each later update take the same path: the people are filtered, the styles of those who get a
 * row are requested in the background, and the content is built at once from what the controller
 * already has cached. Nothing waits for the request; the listener's callback, like a change of
 * tickers or appearance, simply builds the content again. Each build replaces the whole content
 * widget, so pointers to its rows, report controls and overflow line hold only until the next one.
 */
#include "ui/typing_styles/indicador_digitando.h"

#include "core/async/async.h"
#include "typing_styles/typing_style_controller.h"
#include "typing_styles/typing_style_texts.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/typing_styles/linha_digitando.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

namespace plimor {

namespace {

// Takes the ids by value, so they stay alive in the coroutine while it is suspended, and touches
// no widget.
QCoro::Task<> indicadorResolve(ControleDigitando *controller, QStringList ids)
{
    // The indicator shows the plain line for anyone not resolved: a failure
    // changes nothing it shows.
    try {
        co_await controller->resolver(std::move(ids));
    } catch (...) {}
}

} // namespace

IndicadorDigitando::IndicadorDigitando(PlimorContext &context, QList<PessoaDigitando> people,
                                       ControleDigitando *controller, QString language, TypingArtBuilder art,
                                       TypingReportBuilder report, bool paused, QWidget *parent, int linhas)
    : QWidget(parent),
      _context(context),
      _people(pessoas(people)),
      _language(std::move(language)),
      _art(std::move(art)),
      _report(std::move(report)),
      _paused(paused),
      _linhas(std::clamp(linhas, 1, shownPeople))
{
    setObjectName(QStringLiteral("typing-indicator"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    // Comes before resolve(), which gets its controller from the listener and would return early
    // without one.
    _listener.listen(controller, [this] { rebuild(); });
    // Motion, colours and fonts are read while the content is built, so a change in them needs a
    // new build.
    connect(&_context, &PlimorContext::tickersChanged, this, &IndicadorDigitando::rebuild);
    connect(&_context, &PlimorContext::appearanceChanged, this, &IndicadorDigitando::rebuild);
    resolve();
    rebuild();
}

void IndicadorDigitando::update(QList<PessoaDigitando> people, QString language, bool paused)
{
    _people = pessoas(people);
    _language = std::move(language);
    _paused = paused;
    resolve();
    rebuild();
}

QList<PessoaDigitando> IndicadorDigitando::pessoas(const QList<PessoaDigitando> &people)
{
    QList<PessoaDigitando> distinct;
    QSet<QString> seen;
    // The first entry of a user wins and keeps its place: ids a, empty, b, a give a, b.
    for (const PessoaDigitando &person : people) {
        if (person.userId.isEmpty() || seen.contains(person.userId))
            continue;
        seen.insert(person.userId);
        distinct.append(person);
    }
    return distinct;
}

void IndicadorDigitando::resolve()
{
    ControleDigitando *live = _listener.controller();
    if (!live)
        return;
    // Only people with a row are asked for: with one row, at most one id is sent however many
    // type.
    QStringList ids;
    for (const PessoaDigitando &person : _people.mid(0, _linhas))
        if (!person.estiloId.isEmpty())
            ids.append(person.estiloId);
    if (!ids.isEmpty())
        runInBackground(indicadorResolve(live, ids), QStringLiteral("typing styles"));
}

bool IndicadorDigitando::motionAllowed() const
{
    return !_paused && !_context.animationsDisabled() && _context.tickersEnabled() && !QAccessible::isActive();
}

void IndicadorDigitando::rebuild()
{
    // Later, not now: a report control may be what is being pressed.
    if (_content) {
        _column->removeWidget(_content);
        _content->hide();
        _content->deleteLater();
    }
    // These point into the old content, which is deleted later; they are emptied now so that the
    // accessors return only current widgets.
    _lines.clear();
    _reports.clear();
    _overflow = nullptr;
    _content = new QWidget(this);
    auto *column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);

    // Every art built here takes one unit of the budget, so the first three
    // arts drawn move and the rest stand still.
    auto budget = std::make_shared<int>(motionAllowed() ? animationBudget : 0);
    const TypingArtBuilder art = _art;
    // Ignores the line's own animate flag and goes by the budget, which every copy of this
    // function shares. With two people of two items each, the budget runs 3, 2, 1, 0: the fourth
    // art stands still.
    const TypingArtBuilder counted = [art, budget](const ItemDigitando &item, bool, QWidget *parent) -> QWidget * {
        const bool animate = *budget > 0;
        --*budget;
        return art ? art(item, animate, parent) : nullptr;
    };

    ControleDigitando *live = _listener.controller();
    QHBoxLayout *firstRow = nullptr;
    for (const PessoaDigitando &person : _people.mid(0, _linhas)) {
        std::optional<EstiloDigitando> cached;
        if (live && !person.estiloId.isEmpty())
            cached = live->consultar(person.estiloId);
        auto *row = new QWidget(_content);
        auto *line = new LinhaDigitando(_context, person.displayName, _language, cached.value_or(EstiloDigitando()),
                                        counted, true, row);
        _lines.append(line);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(4);
        rowLayout->addWidget(line);
        // A style not cached yet and an empty one both give the plain line, with nothing to
        // report.
        if (cached && !cached->vazio() && _report) {
            if (QWidget *control = _report(person.estiloId, row)) {
                rowLayout->addWidget(control, 0, Qt::AlignVCenter);
                _reports.append({person.estiloId, control});
            }
        }
        rowLayout->addStretch(1);
        column->addWidget(row);
        firstRow = firstRow ? firstRow : rowLayout;
    }
    if (_people.size() > _linhas) {
        const PTextStyle &style = _context.theme().text.bodySmall;
        // Five people with three rows leave a count of 2; with one row, 4.
        _overflow = plainLabel(_context, outrosDigitando(int(_people.size() - _linhas), _language), style,
                               _context.colors().onSurfaceVariant);
        _overflow->setObjectName(QStringLiteral("typing-overflow"));
        if (_linhas == 1 && firstRow)
            // Before the row's closing stretch.
            firstRow->insertWidget(firstRow->count() - 1, _overflow, 0, Qt::AlignVCenter);
        else
            column->addWidget(_overflow);
    }
    _column->addWidget(_content);
}

} // namespace plimor

#include "moc_indicador_digitando.cpp"
