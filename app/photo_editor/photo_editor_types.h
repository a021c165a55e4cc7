#pragma once

// What the chat hands the photo editor and what it gets back.

#include <QByteArray>
#include <QList>
#include <QString>

namespace plimor {

// A picked file offered to the editor; its bytes stay on disk until the
// editor opens it.
struct FotoParaEditar {
    QString caminho;
    QString nome;
    qint64 tamanho = 0;
    // Empty when the source did not say.
    QString tipoMime;
};

// One photo as the editor exported it, with the user's HD choice.
struct ZuFotoEditada {
    QString nome;
    QByteArray bytes;
    bool hd = false;
};

// The editor's result: the edited photos in the user's order and the caption.
struct ZuEnvioDeFotos {
    QList<ZuFotoEditada> fotos;
    QString legenda;
};

// How the chat opens the editor.
struct AberturaDoEditor {
    QList<FotoParaEditar> fotos;
    QString legenda;
    // The service's upload limit per file.
    qint64 limiteDeBytes = 0;
    int limiteDaLegenda = 2000;
    // The most photos the editor may return.
    int maximoDeFotos = 0;
};

// Whether the editor can take a file: jpeg, jpg, png, webp or bmp by the text
// after the last dot, in any case; by the MIME type only for a name without
// a dot.
bool podeEditarFoto(const QString &nome, const QString &tipoMime);
inline bool podeEditarFoto(const FotoParaEditar &foto)
{
    return podeEditarFoto(foto.nome, foto.tipoMime);
}

} // namespace plimor
