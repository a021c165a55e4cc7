#pragma once

#include <QWidget>

namespace plimor {

class PButton;
class PlimorContext;

// The mascot, a title and an explanation, centred, for "nothing here" and
// for errors; an optional button below.
class EmptyState : public QWidget {
    Q_OBJECT

public:
    static constexpr int bodyMaxWidth = 390;

    EmptyState(PlimorContext &context, QString title, QString body, PButton *action = nullptr, bool compact = false,
               QString scene = QStringLiteral("empty-inbox"), QString mood = QStringLiteral("thinking"),
               QWidget *parent = nullptr);

    PButton *action() const { return _action; }

private:
    PButton *_action;
};

} // namespace plimor
