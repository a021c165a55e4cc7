/*
 * Decides by name first, and by MIME type for a name without a dot, whether the editor takes a
 * file.
 */
#include "photo_editor/photo_editor_types.h"

namespace plimor {

using namespace Qt::StringLiterals;

bool podeEditarFoto(const QString &nome, const QString &tipoMime)
{
    static const QStringList extensoes{u"jpeg"_s, u"jpg"_s, u"png"_s, u"webp"_s, u"bmp"_s};
    static const QStringList tipos{u"image/jpeg"_s, u"image/png"_s, u"image/webp"_s, u"image/bmp"_s};
    const QString minusculo = nome.toLower();
    // Without a dot section() returns the whole name, so "png" passes.
    if (extensoes.contains(minusculo.section(u'.', -1)))
        return true;
    if (minusculo.contains(u'.'))
        return false;
    return tipos.contains(tipoMime);
}

} // namespace plimor
