/*
 * Holds what views draw with and turns its changes into two signals: stateChanged when the state
 * reports a change or is swapped, appearanceChanged for translator, theme, animation and text
 * scale. Setters return early on an equal value to spare the views work, except the translator's,
 * as functions cannot be compared.
 */
#include "ui/design/plimor_context.h"
#include "state/plimor_state.h"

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
    // Without this the old state would go on raising stateChanged beside the new one.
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

void PlimorContext::setTranslator(TranslateFunction t)
{
    _t = std::move(t);
    Q_EMIT appearanceChanged();
}

void PlimorContext::setTheme(const PlimorTheme &theme)
{
    // Themes are compared and kept by address, so a theme must outlive the context.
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

void PlimorContext::setTextScaler(const PTextScaler &scaler)
{
    if (_textScaler == scaler)
        return;
    _textScaler = scaler;
    Q_EMIT appearanceChanged();
}

} // namespace plimor

#include "moc_plimor_context.cpp"
