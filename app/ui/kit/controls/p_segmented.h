#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

namespace plimor {

class PlimorContext;
class PSegment;

// A single choice among a few segments side by side, the chosen one filled.
// Each segment is its own focusable button, so Tab and the screen reader
// reach every choice; the labels are translation keys.
class PSegmented : public QWidget {
    Q_OBJECT

public:
    using Chosen = std::function<void(int index)>;

    PSegmented(PlimorContext &context, QList<QString> keys, int selected, Chosen onChosen, int minHeight = 32,
               int horizontalPadding = 8, QWidget *parent = nullptr);

    int selected() const { return _selected; }
    void setSelected(int index);
    QList<PSegment *> segments() const { return _segments; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    QList<PSegment *> _segments;
    int _selected;
};

} // namespace plimor
