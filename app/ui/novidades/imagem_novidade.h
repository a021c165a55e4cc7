#pragma once

// A note's picture, always 16:9 and clipped to its corners: the remote
// image, else the built-in one of the same note, else a placeholder with the
// module's "image unavailable" line.

#include "remote_content/novidades.h"
#include "ui/novidades/tema_novidades.h"

#include <QWidget>

namespace plimor {

class PlimorContext;
class PlimorImage;

class ImagemNovidade : public QWidget {
    Q_OBJECT

public:
    enum class Fonte { remota, local, nenhuma };

    // `confiavel`: the folder the feed's pictures may come from
    // (ImageBytesCache::load).
    ImagemNovidade(PlimorContext &context, Novidade novidade, QString idioma, qreal raio, TemaNovidades tema,
                   QString confiavel, QWidget *parent = nullptr);

    // What is shown, or tried: the placeholder stands for `nenhuma`.
    Fonte fonte() const { return _fonte; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width * 9 / 16; }
    QSize sizeHint() const override { return {480, 270}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void mostrar(Fonte fonte);
    void falhou();

    PlimorContext &_context;
    Novidade _novidade;
    QString _idioma;
    qreal _raio;
    TemaNovidades _tema;
    QString _confiavel;
    Fonte _fonte = Fonte::nenhuma;
    // The built-in picture shown as `local`: the note's own when it names
    // one, else the one a remote picture falls back on.
    QString _local;
    PlimorImage *_imagem = nullptr;
    QWidget *_marcador = nullptr;
};

} // namespace plimor
