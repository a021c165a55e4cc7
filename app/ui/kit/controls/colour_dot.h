#pragma once

#include <QColor>
#include <QWidget>

namespace plimor {

// A filled disc of one colour over the whole widget: unread marks, status
// dots, the ring under a card's avatar. It never takes the pointer, so a row
// beneath it keeps its taps and drags.
class ColourDot : public QWidget {
public:
    explicit ColourDot(QColor colour, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _colour;
};

} // namespace plimor
