#pragma once

#include "state/realtime/typing_state.h"
#include "ui/typing_styles/typing_art.h"
#include "ui/typing_styles/typing_style_listener.h"

#include <QList>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace plimor {

class ControleDigitando;
class LinhaDigitando;
class PlimorContext;

// Makes the control that reports one typing style: (style id, parent).
using TypingReportBuilder = std::function<QWidget *(const QString &styleId, QWidget *parent)>;

// Who is typing, in their typing styles: a line for each of the first three
// distinct people with the style the controller has cached for them (the
// plain line while it has none), a report control after a line whose style
// says anything, and the overflow line for the rest. At most three item arts
// animate, none while paused or while motion is reduced.
class IndicadorDigitando : public QWidget {
    Q_OBJECT

public:
    static constexpr int shownPeople = 3;
    static constexpr int animationBudget = 3;

    // `linhas` people get a line of their own (at most three); with one, the
    // overflow stands on that line, so the indicator is one row high.
    IndicadorDigitando(PlimorContext &context, QList<PessoaDigitando> people, ControleDigitando *controller,
                       QString language, TypingArtBuilder art, TypingReportBuilder report, bool paused,
                       QWidget *parent = nullptr, int linhas = shownPeople);

    // The host's rebuild with new fields: shows them and resolves again.
    void update(QList<PessoaDigitando> people, QString language, bool paused);

    // The people in order, without empty user ids and later entries of a
    // user already listed.
    static QList<PessoaDigitando> pessoas(const QList<PessoaDigitando> &people);

    ControleDigitando *controller() const { return _listener.controller(); }
    bool paused() const { return _paused; }
    const QList<LinhaDigitando *> &lines() const { return _lines; }
    // The report controls shown, by the style id they report.
    const QList<QPair<QString, QWidget *>> &reportControls() const { return _reports; }
    // The overflow line, when more people type than have a line.
    QWidget *overflowLine() const { return _overflow; }

private:
    void resolve();
    void rebuild();
    // Whether item arts may move at all now.
    bool motionAllowed() const;

    PlimorContext &_context;
    QList<PessoaDigitando> _people;
    QString _language;
    TypingArtBuilder _art;
    TypingReportBuilder _report;
    bool _paused;
    int _linhas;
    TypingStyleListener _listener;
    QVBoxLayout *_column;
    QWidget *_content = nullptr;
    QList<LinhaDigitando *> _lines;
    QList<QPair<QString, QWidget *>> _reports;
    QWidget *_overflow = nullptr;
};

} // namespace plimor
