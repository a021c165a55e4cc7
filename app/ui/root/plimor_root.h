#pragma once

#include <QWidget>

namespace plimor {

class PlimorContext;
class PlimorState;

// The routed content of the window: one screen at a time, chosen from the
// state. Each screen is made by its own function, so a screen can be
// replaced without touching how the choice is made.
class PlimorRoot : public QWidget {
    Q_OBJECT

public:
    enum class Screen { none, compactCall, startup, restricted, mainShell, signIn };
    Q_ENUM(Screen)

    explicit PlimorRoot(PlimorContext &context, QWidget *parent = nullptr);
    // A context menu never outlives the screens it was opened over.
    ~PlimorRoot() override;

    // First match wins: the compact call window, the start-up view, the
    // restricted page, the main shell, the sign-in page.
    static Screen choose(PlimorState &state);
    // The compact call window is shown instead of everything else while a
    // call is presented compactly on a full session.
    static bool showsCompactCall(PlimorState &state);
    // A voice room is joined (connected or reconnecting) or a private call
    // runs.
    static bool callToPresent(PlimorState &state);
    static QString screenName(Screen screen);

    Screen screen() const { return _screen; }
    QWidget *current() const { return _current; }

Q_SIGNALS:
    void screenChanged(plimor::PlimorRoot::Screen screen);

private:
    void rebuild();
    QWidget *createScreen(Screen screen);

    QWidget *createCompactCallPage();
    QWidget *createStartupView();
    QWidget *createRestrictedPage();
    QWidget *createMainShell();
    QWidget *createSignInPage();
    // Once per root, at the first signed-in screen.
    void checkWhatsNew();
    // Opens the guardian confirmation over the window while a link request
    // waits for the teen and no confirmation is open yet.
    void askGuardian();
    // Puts the window back once nothing is left for the compact one to show.
    void restoreWhenCallGone();

    PlimorContext &_context;
    Screen _screen = Screen::none;
    QWidget *_current = nullptr;
    bool _whatsNewChecked = false;
    bool _guardianDialogShowing = false;
    bool _restoringWindow = false;
};

} // namespace plimor
