#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

namespace plimor {

// How much of a code may be lost and still read: a code shown on a screen
// beside its link can take the lowest level and stay small; one with a
// picture over its middle needs the highest.
enum class QrCorrection { low, medium, high };

// The modules of `text` as a QR code, one pixel per module, dark on white,
// without a quiet zone. A null image when the text cannot be encoded.
QImage qrModules(const QString &text, QrCorrection correction = QrCorrection::medium);

// The code of `text` at `scale` device pixels per module, with `margin`
// white modules around it.
QImage qrCodeImage(const QString &text, int scale, int margin = 0, QrCorrection correction = QrCorrection::medium);

// A QR code drawn with whole device pixels per module, so that no module is
// blurred by scaling and every reader sees sharp edges. Dark modules on
// white unless a page gives its own pair.
class QrCodeView : public QWidget {
    Q_OBJECT

public:
    explicit QrCodeView(int side, QWidget *parent = nullptr);

    void setText(const QString &text, QrCorrection correction = QrCorrection::medium);
    // White modules kept around the code inside the view, so that it reads
    // on a dark page too.
    void setQuietZone(int modules);
    // The modules' colour and the one around them (the quiet zone too).
    void setColours(QColor modules, QColor background);
    QColor moduleColour() const { return _moduleColour; }
    QColor backgroundColour() const { return _background; }
    const QString &text() const { return _text; }
    // The device pixels given to one module at the current pixel ratio.
    int moduleScale() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _text;
    QrCorrection _correction = QrCorrection::medium;
    int _quietZone = 0;
    QColor _moduleColour = Qt::black;
    QColor _background = Qt::white;
    QImage _modules;
};

} // namespace plimor
