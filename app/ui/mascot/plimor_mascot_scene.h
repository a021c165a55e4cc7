#pragma once

#include <QWidget>

namespace plimor {

class PlimorContext;

// The mascot in a small scene ("empty-inbox", "no-friends", ...). Stand-in
// until the mascot's own scenes are drawn: the plain mascot picture, with the
// scene key as its accessible description.
class PlimorMascotScene : public QWidget {
    Q_OBJECT

public:
    PlimorMascotScene(PlimorContext &context, QString scene, QString mood, int size, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int _size;
};

} // namespace plimor
