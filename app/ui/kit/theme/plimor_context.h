#pragma once

#include "ui/kit/theme/plimor_theme.h"
#include "ui/kit/theme/text_scale.h"

#include <QObject>
#include <functional>

class QAbstractAnimation;

namespace plimor {

class PlimorState;

using TranslateFunction = std::function<QString(const QString &key)>;

// What a view may reach: the state (not owned; null in control tests), the
// translation function, the theme and the layout flags. Passed by reference
// to every view, never found through a global.
class PlimorContext : public QObject {
    Q_OBJECT

public:
    explicit PlimorContext(PlimorState *app = nullptr, TranslateFunction t = {}, const PlimorTheme *theme = nullptr,
                           QObject *parent = nullptr);

    // Reading the state does not subscribe: views that must follow it use watch().
    PlimorState *app() const { return _app; }
    // Views that watch the state re-select once when it is swapped.
    void setApp(PlimorState *app);

    // The text for a key; a key no table holds comes back as it is.
    QString t(const QString &key) const;
    // The text of a key whose message counts `count` ("{count, plural,
    // ...}"), in the plural form of the interface language.
    QString t(const QString &key, qint64 count) const;
    // The language dates are written in: the theme's when it names one (the
    // galleries pin it), else the state's, else English.
    QString language() const;
    const TranslateFunction &translator() const { return _t; }
    void setTranslator(TranslateFunction t);

    const PlimorTheme &theme() const { return *_theme; }
    void setTheme(const PlimorTheme &theme);
    const ColorScheme &colors() const { return _theme->colors; }
    const PlimorSurfaces &surfaces() const;
    // The phone-style layout (the theme's phone marker).
    bool mobile() const { return _theme->mobileMarker; }
    template <typename T>
    T phoneSize(T desktop, T phone) const
    {
        return mobile() ? phone : desktop;
    }

    bool animationsDisabled() const { return _animationsDisabled; }
    void setAnimationsDisabled(bool disabled);
    // Whether animations may advance: off while the window is hidden or the
    // app is not active (AppVisibility keeps it), so that a hidden window
    // does no animation work at all.
    bool tickersEnabled() const { return _tickersEnabled; }
    void setTickersEnabled(bool enabled);
    // Makes `animation` follow the tickers flag for as long as it exists: a
    // running animation pauses when the flag turns off and resumes when it
    // turns on; one started while it is off waits paused. An animation its
    // owner paused is never resumed by the flag.
    void followTickers(QAbstractAnimation *animation);
    const PTextScaler &textScaler() const { return _textScaler; }
    void setTextScaler(const PTextScaler &scaler);
    // A style's font through the current text scaler.
    QFont font(const PTextStyle &style) const { return style.font(_textScaler); }

    // Calls `rebuild` whenever `select()`, evaluated after each state change,
    // gives a different value; the watch ends with `owner`.
    template <typename Selector, typename Rebuild>
    void watch(QObject *owner, Selector select, Rebuild rebuild);
    // Calls `changed` whenever the state's language tables change (another
    // language, or a translation pack that arrived); the watch ends with
    // `owner`.
    void watchLanguage(QObject *owner, std::function<void()> changed);

Q_SIGNALS:
    // The state announced a change.
    void stateChanged();
    // Theme, text scale, language or motion changed: views repaint or relayout.
    void appearanceChanged();
    void tickersChanged(bool enabled);

private:
    void follow(PlimorState *app);

    PlimorState *_app;
    TranslateFunction _t;
    const PlimorTheme *_theme;
    bool _animationsDisabled = false;
    bool _tickersEnabled = true;
    PTextScaler _textScaler;
};

} // namespace plimor

#include "ui/kit/layout/selection.h"

namespace plimor {

template <typename Selector, typename Rebuild>
void PlimorContext::watch(QObject *owner, Selector select, Rebuild rebuild)
{
    watchSelection(this, &PlimorContext::stateChanged, owner, std::move(select), std::move(rebuild));
}

} // namespace plimor
