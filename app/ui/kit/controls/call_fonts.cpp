#include "ui/kit/controls/call_fonts.h"

#include "ui/kit/theme/fonts.h"

#include <QCoro/QCoroFuture>
#include <QFont>
#include <QFontDatabase>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

namespace plimor {

namespace {

using namespace Qt::StringLiterals;

// Whether `face` can be drawn with, adding its files when the system lacks
// it. Adding a face reads a file of several megabytes, so this runs off the
// event loop: the font database may be asked from any thread.
bool addFace(const InstalledFace &face)
{
    if (QFontDatabase::families().contains(face.family))
        return true;
    for (const QString &file : face.files)
        QFontDatabase::addApplicationFont(file);
    return QFontDatabase::families().contains(face.family);
}

QCoro::Task<> mapOntoInstalledEmoji()
{
    const std::optional<InstalledFace> face = installedFace(u"Noto Color Emoji"_s);
    if (!face)
        throw std::runtime_error("no colour-emoji face is named");
    if (!co_await QtConcurrent::run(addFace, *face))
        throw std::runtime_error("the colour-emoji face is not installed");
    QFont::insertSubstitution(callEmojiFamily(), face->family);
}

} // namespace

QString callEmojiFamily()
{
    return u"PlimorCallEmoji"_s;
}

CallEmojiFont::CallEmojiFont(Loader loader) : _loader(std::move(loader)) {}

QCoro::Task<> CallEmojiFont::load()
{
    if (*_loaded)
        co_return;
    if (!_pending) {
        _pending = share([](Loader loader, std::shared_ptr<bool> loaded) -> QCoro::Task<> {
            try {
                co_await loader();
            } catch (...) {
                logBackgroundFailure(u"call emoji font"_s, std::current_exception());
                throw;
            }
            *loaded = true;
        }(_loader, _loaded));
    }
    const Completion<void> pending = *_pending;
    co_await pending;
}

void CallEmojiFont::whenLoaded(QObject *owner, std::function<void()> loaded)
{
    if (*_loaded) {
        loaded();
        return;
    }
    [](QCoro::Task<> loading, QPointer<QObject> guard, std::function<void()> then) -> QCoro::Task<> {
        try {
            co_await std::move(loading);
        } catch (...) {
            // Written once by the load itself.
            co_return;
        }
        if (guard)
            then();
    }(load(), owner, std::move(loaded));
}

CallEmojiFont &CallEmojiFont::application()
{
    static CallEmojiFont font(mapOntoInstalledEmoji);
    return font;
}

QCoro::Task<> loadCallEmojiFont()
{
    return CallEmojiFont::application().load();
}

} // namespace plimor
