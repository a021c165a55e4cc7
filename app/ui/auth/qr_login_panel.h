#pragma once

#include "core/json/json.h"

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <optional>

class QLabel;

namespace plimor {

class PButton;
class PlimorContext;
class QrCodeView;
class Spinner;

// The QR sign-in of the sign-in dialog: a one-time request shown as a QR
// code and a short matching code, polled until a device where the user is
// signed in approves it; then its session becomes this client's.
class QrLoginPanel : public QWidget {
    Q_OBJECT

public:
    // Between two polls, and from a request's arrival to its first poll.
    static constexpr int pollIntervalMs = 2000;

    explicit QrLoginPanel(PlimorContext &context, QWidget *parent = nullptr);
    ~QrLoginPanel() override;

    // Asks the service for a new request, dropping the one shown.
    void start();
    // Asks whether the request was approved; nothing while a poll runs or
    // without a request.
    void poll();

    const std::optional<JsonMap> &request() const { return _request; }
    // "qrUnavailable", "qrExpired" or empty.
    const QString &messageKey() const { return _messageKey; }
    bool polling() const { return _pollTimer.isActive(); }
    bool pollInFlight() const { return _pollInFlight; }

Q_SIGNALS:
    // The request's session was taken over: the dialog around can close.
    void signedIn();

private:
    void applicationStateChanged(Qt::ApplicationState state);
    void show(const std::optional<JsonMap> &request, const QString &messageKey);
    void retranslate();

    PlimorContext &_context;
    std::optional<JsonMap> _request;
    QString _messageKey;
    QTimer _pollTimer;
    bool _pollInFlight = false;
    // Every start and the panel's end raise it: a reply under an older one
    // is dropped.
    quint64 _generation = 0;

    QLabel *_title;
    QrCodeView *_code;
    QLabel *_matchCode;
    QLabel *_hint;
    Spinner *_spinner;
    QLabel *_message;
    PButton *_retry;
    QWidget *_codeBox;
};

} // namespace plimor
