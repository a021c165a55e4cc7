/*
 * Holds what a view reads to draw itself and turns changes into signals. The state's change signal
 * is passed on as stateChanged(), which drives watch(); the setters for theme, translator, text
 * scale and motion emit appearanceChanged(), and the tickers flag has a signal of its own that
 * followTickers() ties to animations. The setters return early on an unchanged value, except the
 * translator's, as a std::function cannot be compared.
 */
#include "ui/kit/theme/plimor_context.h"
#include "core/text/counted_text.h"
#include "state/plimor_state.h"
#include "state/state_texts.h"

#include <QAbstractAnimation>
#include <QPointer>

namespace plimor {

PlimorContext::PlimorContext(PlimorState *app, TranslateFunction t, const PlimorTheme *theme, QObject *parent)
    : QObject(parent),
      _app(app),
      _t(std::move(t)),
      _theme(theme ? theme : &plimorTheme(Brightness::dark, QStringLiteral("en"), false))
{
    follow(app);
}

void PlimorContext::setApp(PlimorState *app)
{
    if (app == _app)
        return;
    // Without this the old state would go on triggering every watch after the swap.
    if (_app)
        QObject::disconnect(_app, nullptr, this, nullptr);
    _app = app;
    follow(app);
    Q_EMIT stateChanged();
}

void PlimorContext::follow(PlimorState *app)
{
    // The state batches its changes into one signal a frame; every watch of
    // every view re-selects on it, so the context is the one subscriber.
    if (app)
        QObject::connect(app, &PlimorState::changed, this, &PlimorContext::stateChanged);
}

QString PlimorContext::t(const QString &key) const
{
    return _t ? _t(key) : key;
}

QString PlimorContext::language() const
{
    // The theme's language wins here, while the counting t() asks the state first.
    if (!_theme->key.language.isEmpty())
        return _theme->key.language;
    return _app ? _app->texts().language() : QStringLiteral("en");
}

QString PlimorContext::t(const QString &key, qint64 count) const
{
    // The state's language when there is one; a context without state (the
    // galleries, control tests) speaks its theme's language.
    const QString language = _app ? _app->texts().language() : _theme->key.language;
    return countedText(t(key), count, language);
}

void PlimorContext::setTranslator(TranslateFunction t)
{
    _t = std::move(t);
    Q_EMIT appearanceChanged();
}

void PlimorContext::setTheme(const PlimorTheme &theme)
{
    // Compared by address, which works because plimorTheme() hands out one lasting object per key.
    // Only the pointer is kept, so the theme must outlive this context.
    if (_theme == &theme)
        return;
    _theme = &theme;
    Q_EMIT appearanceChanged();
}

const PlimorSurfaces &PlimorContext::surfaces() const
{
    return PlimorSurfaces::ofTheme(*_theme);
}

void PlimorContext::setAnimationsDisabled(bool disabled)
{
    if (_animationsDisabled == disabled)
        return;
    _animationsDisabled = disabled;
    Q_EMIT appearanceChanged();
}

void PlimorContext::setTickersEnabled(bool enabled)
{
    if (_tickersEnabled == enabled)
        return;
    _tickersEnabled = enabled;
    Q_EMIT tickersChanged(enabled);
}

void PlimorContext::followTickers(QAbstractAnimation *animation)
{
    // The mark tells a pause of ours from one the owner asked for.
    static const char *const pausedByTickers = "plimorPausedByTickers";
    const auto hold = [animation] {
        animation->setProperty(pausedByTickers, true);
        animation->pause();
    };
    // The animation is the receiver, so the connection ends with it and the captured pointer
    // cannot dangle.
    connect(this, &PlimorContext::tickersChanged, animation, [animation, hold](bool enabled) {
        if (!enabled && animation->state() == QAbstractAnimation::Running) {
            hold();
        } else if (enabled && animation->property(pausedByTickers).toBool()) {
            // The mark is cleared before the state is looked at, so that a later pause by the
            // owner is not taken for one of ours.
            animation->setProperty(pausedByTickers, false);
            if (animation->state() == QAbstractAnimation::Paused)
                animation->resume();
        }
    });
    // The animation may outlive the context, and the handler below is bound to the animation
    // alone, so it has to check that the context still exists.
    const QPointer<PlimorContext> self(this);
    // Catches a start while the flag is off and pauses it at once. A stop drops the mark, so
    // turning the flag on does not revive an animation that was stopped meanwhile.
    connect(animation, &QAbstractAnimation::stateChanged, animation,
            [self, animation, hold](QAbstractAnimation::State state) {
                if (state == QAbstractAnimation::Running && self && !self->_tickersEnabled)
                    hold();
                else if (state == QAbstractAnimation::Stopped)
                    animation->setProperty(pausedByTickers, false);
            });
}

void PlimorContext::watchLanguage(QObject *owner, std::function<void()> changed)
{
    // Only the revision number is compared, so ordinary state changes do not call back. Without a
    // state it stays 0.
    watch(
        owner,
        [this] {
            PlimorState *state = app();
            return state ? state->texts().languageRevision() : qint64(0);
        },
        [changed = std::move(changed)] { changed(); });
}

void PlimorContext::setTextScaler(const PTextScaler &scaler)
{
    if (_textScaler == scaler)
        return;
    _textScaler = scaler;
    Q_EMIT appearanceChanged();
}

} // namespace plimor

#include "moc_plimor_context.cpp"
