#pragma once

#include "core/async/async.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace plimor {

// The family the soundboard writes its sound emoji in.
QString callEmojiFamily();

// The call emoji family, loaded once for the process. Concurrent callers
// share one load; a failed load stays failed and is never tried again, so
// views never wait on the font: they show their emoji in whatever face the
// system falls back to, and take the family when it arrives.
class CallEmojiFont {
public:
    using Loader = std::function<QCoro::Task<>()>;

    // `loader` makes the family usable or throws; the application's font
    // maps the family onto the installed colour-emoji face.
    explicit CallEmojiFont(Loader loader);

    // Completes when the family can be used; completes at once after a
    // load that succeeded and fails again after one that failed.
    QCoro::Task<> load();
    bool isLoaded() const { return *_loaded; }
    // Starts the load if need be and calls `loaded` once the family can be
    // used (at once when it already can), unless `owner` has gone by then.
    // Never blocks, and never calls after a failure.
    void whenLoaded(QObject *owner, std::function<void()> loaded);

    static CallEmojiFont &application();

private:
    Loader _loader;
    // Shared with the running load, which may outlive a test's font.
    std::shared_ptr<bool> _loaded = std::make_shared<bool>(false);
    std::optional<Completion<void>> _pending;
};

// The application's call emoji family: CallEmojiFont::application().load().
QCoro::Task<> loadCallEmojiFont();

} // namespace plimor
