/*
 * Hands a request to edit photos to the function stored in the hook, or fails with a translated
 * error when none is stored; photoEditorAvailable tests the same hook.
 */
#include "ui/chat/photo_editor_slot.h"

#include "ui/kit/controls/action_runner.h"
#include "ui/kit/theme/plimor_context.h"

namespace plimor {

using namespace Qt::StringLiterals;

PhotoEditorOpener &photoEditorTestHook()
{
    static PhotoEditorOpener hook;
    return hook;
}

bool photoEditorAvailable()
{
    return bool(photoEditorTestHook());
}

QCoro::Task<std::optional<ZuEnvioDeFotos>> abrirEditorDeFotos(QPointer<QWidget> context, PlimorContext *plimor,
                                                              AberturaDoEditor abertura)
{
    if (abertura.fotos.isEmpty() || abertura.maximoDeFotos <= 0)
        co_return std::nullopt;
    if (const PhotoEditorOpener &hook = photoEditorTestHook()) {
        // The coroutine keeps its own copy, so replacing or clearing the hook while the editor is
        // open leaves the running function intact.
        const PhotoEditorOpener opener = hook;
        std::optional<ZuEnvioDeFotos> result = co_await opener(context, std::move(abertura));
        co_return result;
    }
    throw ApiErrorDisplay(plimor ? plimor->t(u"photoEditorUnavailable"_s) : QString());
}

} // namespace plimor
