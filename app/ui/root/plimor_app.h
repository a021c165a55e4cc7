#pragma once

#include "ui/kit/theme/plimor_theme.h"

#include <QList>
#include <QLocale>
#include <QWidget>

#include <optional>

namespace plimor {

class DesktopAppearanceWatcher;
class MotionPolicy;
class PlimorContext;
class PlimorOpening;
class PlimorRoot;
class PlimorState;

// The root of the window's views: it hands the state to every view through
// one context, keeps theme, language, locale, text size and motion in step
// with the state, and holds the routed content inside the opening.
class PlimorApp : public QWidget {
    Q_OBJECT

public:
    // `opening` false starts with the content, as when the compact call
    // window is up.
    explicit PlimorApp(PlimorState &state, QWidget *parent = nullptr, bool opening = true);
    ~PlimorApp() override;

    PlimorContext &context() { return *_context; }
    PlimorOpening &opening() { return *_opening; }
    // The routed content; it exists once the opening is over.
    PlimorRoot &root()
    {
        Q_ASSERT(_root);
        return *_root;
    }
    bool hasRoot() const { return _root != nullptr; }

    // The setting "theme": "light", "system" (the desktop's wish, dark when
    // it has none) or anything else for dark.
    static Brightness brightnessFor(const QString &themeSetting, std::optional<Brightness> desktop);
    // English, Portuguese and Japanese, then one locale per translation
    // pack beyond them, in the packs' order.
    static QList<QLocale> supportedLocales(const QStringList &packCodes);
    static QLocale packLocale(const QString &code);
    // The first supported locale of the same language and script, else of
    // the same language, else English.
    static QLocale resolveLocale(const QLocale &requested, const QList<QLocale> &supported);

protected:
    bool event(QEvent *event) override;

private:
    void applyAppearance();
    QWidget *buildContent();

    PlimorState &_state;
    PlimorContext *_context;
    DesktopAppearanceWatcher *_desktop;
    MotionPolicy *_motion;
    PlimorOpening *_opening;
    PlimorRoot *_root;
    bool _painted = false;
};

} // namespace plimor
