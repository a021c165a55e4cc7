#pragma once

#include "core/json/json.h"
#include "core/rules/plimor_qr_action.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;

namespace plimor {

class PButton;
class PField;
class PlimorContext;

// Acts on a pasted QR link for the signed-in user: approves a desktop's
// sign-in, adds a friend or joins a server; web sign-in and profile links go
// to the link router. What is shown waits for the user to approve it, and an
// approval under another user or session than the one that read the link is
// refused.
class QrScannerPage : public QWidget {
    Q_OBJECT

public:
    explicit QrScannerPage(PlimorContext &context, QWidget *parent = nullptr);

    // Reads a pasted link and loads what it asks for.
    void read(const QString &text);
    // Carries out the action shown.
    void approve();

    const std::optional<PlimorQrAction> &action() const { return _action; }
    const std::optional<JsonMap> &details() const { return _details; }
    const QString &messageKey() const { return _messageKey; }
    bool busy() const { return _busy; }

private:
    void takePending();
    void cancel();
    void setMessage(const QString &key);
    void setBusy(bool busy);
    void rebuildAction();

    PlimorContext &_context;
    PField *_link;
    PField *_mfa = nullptr;
    PButton *_continue;
    QLabel *_message;
    QWidget *_actionHolder;
    QWidget *_actionPanel = nullptr;
    QProgressBar *_progress;
    std::optional<PlimorQrAction> _action;
    std::optional<JsonMap> _details;
    QString _messageKey;
    QString _readUser;
    std::optional<QString> _readFamily;
    bool _busy = false;
    quint64 _reads = 0;
};

} // namespace plimor
