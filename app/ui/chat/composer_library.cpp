#include "ui/chat/composer_library.h"

#include "ui/design/plimor_context.h"
#include "ui/kit/action_runner.h"
#include "ui/kit/p_toasts.h"

namespace plimor {

using namespace Qt::StringLiterals;

QCoro::Task<std::optional<ComposerLibrarySelection>> showComposerLibrary(QPointer<QWidget> anchor,
                                                                         PlimorContext *context, QString)
{
    if (anchor && context)
        showPToast(anchor, *context, context->t(u"composerUnavailable"_s), std::nullopt, true);
    co_return std::nullopt;
}

QCoro::Task<QByteArray> readComposerImage(PlimorContext *context, JsonMap, qint64)
{
    throw ApiErrorDisplay(context ? context->t(u"composerUnavailable"_s) : QString());
    co_return QByteArray();
}

} // namespace plimor
