#pragma once

#include <QString>
#include <QWidget>

namespace plimor {

class PlimorContext;
class PlimorMascot;

// The mascot in a small scene for an empty or failed state: a soft glow
// behind it and a round badge at its lower right holding the scene's symbol.
// The box is `size` high and 1.45 × `size` wide; all of it is decoration.
class PlimorMascotScene : public QWidget {
    Q_OBJECT

public:
    PlimorMascotScene(PlimorContext &context, QString scene, QString mood, int size, QWidget *parent = nullptr);

    // The "PlimorLine" glyph of a scene; an unknown scene gets the general
    // one.
    static char32_t sceneGlyph(const QString &scene);

    PlimorMascot *mascot() const { return _mascot; }
    QWidget *badge() const { return _badge; }
    const QString &scene() const { return _scene; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();

    PlimorContext &_context;
    QString _scene;
    int _size;
    PlimorMascot *_mascot;
    QWidget *_badge;
};

} // namespace plimor
