#pragma once

#include "core/async/clock.h"

#include <QCoro/QCoroTask>

#include <QDate>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>
#include <utility>

class QLabel;
class QLineEdit;

namespace plimor {

class ChoiceRow;
class PAuthLayout;
class PButton;
class PField;
class PlimorContext;
class PlimorMascot;
class PlimorState;
class PTextButton;

// The one screen while nobody is signed in: every step of getting into an
// account, the language choice and the legal links. Which step shows, the
// busy flag, the message line, the two-factor lock and the tickets live in
// the state; the page keeps only what the user typed and validates it.
class AuthPage : public QWidget {
    Q_OBJECT

public:
    explicit AuthPage(PlimorContext &context, QWidget *parent = nullptr);
    ~AuthPage() override;

    // Validates the form and sends the current step's request.
    void submit();
    // Enter in a field: submits when the main button could be pressed.
    void submitFromKeyboard();
    // Starts the sign-in through the browser and, once it started, polls it.
    void social();
    // Switches to another step, forgetting what the flow remembered.
    void step(const QString &mode);
    // The date picker for the birth date.
    void chooseBirth();
    // The validator of a field that must not be blank.
    std::optional<QString> required(const QString &text) const;

    // The country preset from the device's country: retired codes mapped to
    // their successors, "US" when the device names none.
    static QString initialCountry(const QString &deviceCountry);

    void setBirthDate(std::optional<QDate> date);
    const std::optional<QDate> &birthDate() const { return _birth; }
    void setTermsAccepted(bool accepted);
    QString countryCode() const { return _country; }
    void setCountryCode(const QString &code);
    bool socialPolling() const { return _pollTimer.isActive(); }
    PAuthLayout *layoutFrame() const { return _layout; }

    static constexpr Milliseconds socialPollInterval{1500};
    // The mascot's height: a share of the page beside the form, fixed in
    // the narrow header and inside the form.
    static constexpr qreal brandMascotShare = 0.47;
    static constexpr qreal compactMascotSize = 72;
    static constexpr qreal formMascotSize = 120;

protected:
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Inputs;

    PlimorState *app() const;
    QString mode() const;
    bool mfaLocked() const;
    // Builds the form for the current step and language; typed text is kept.
    void rebuild();
    // Busy state, message line and lock follow the state without a rebuild.
    void refresh();
    void keepInputs();
    QWidget *buildForm();
    QWidget *buildBrandPanel();
    qreal brandMascotSize() const;
    QWidget *buildCompactHeader();
    QWidget *buildCodeBoxes();
    QWidget *buildLanguageChoice();
    // The language picker's (code, name) pairs, "auto" first.
    QList<std::pair<QString, QString>> languageOptions() const;
    // Opens one of the legal documents in the browser; `what` names the
    // background task.
    void openLegal(const QString &document, const QString &what);
    void tick();
    void schedulePoll();
    void poll();
    static QCoro::Task<> runPoll(PlimorState *app, QPointer<AuthPage> page);
    void stopPolling();
    void clearSecrets();
    QString birthText() const;

    PlimorContext &_context;
    PAuthLayout *_layout = nullptr;
    QWidget *_formHost = nullptr;
    QWidget *_form = nullptr;

    // What the user typed, kept across rebuilds of the form.
    QString _email;
    QString _password;
    QString _username;
    QString _displayName;
    QString _country;
    QString _code;
    std::array<QString, 6> _digits;
    std::optional<QDate> _birth;
    bool _terms = false;

    // The widgets of the current form (null when the step has none).
    QPointer<PField> _emailField;
    QPointer<PField> _passwordField;
    QPointer<PField> _usernameField;
    QPointer<PField> _displayNameField;
    QPointer<PField> _birthField;
    QPointer<PField> _codeField;
    std::array<QPointer<QLineEdit>, 6> _digitBoxes;
    QPointer<PButton> _mainButton;
    QPointer<PButton> _googleButton;
    QPointer<QWidget> _conflictRow;
    QList<QPointer<PTextButton>> _conflictButtons;
    QPointer<QWidget> _messageRow;
    QPointer<QLabel> _message;
    QPointer<QWidget> _busyBar;
    QPointer<PlimorMascot> _brandMascot;
    // Where the focus was when a request began.
    QPointer<QWidget> _focusBeforeBusy;

    TimerHandle _tickTimer;
    TimerHandle _pollTimer;
    bool _pollInFlight = false;
};

} // namespace plimor
