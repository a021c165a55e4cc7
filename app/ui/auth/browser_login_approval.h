#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;

namespace plimor {

class PlimorContext;
class PTextButton;

// The app-wide band of a web browser asking the signed-in user to approve
// its sign-in: which browser and its code, then approve or dismiss. It takes
// no room unless a browser waits and the session is a full one.
class BrowserLoginApproval : public QWidget {
    Q_OBJECT

public:
    explicit BrowserLoginApproval(PlimorContext &context, QWidget *parent = nullptr);

    // The card of the code shown now, or null.
    QWidget *card() const { return _card; }

private:
    // The user and the code the card was made for: a new code or a new user
    // gets a new card, and with it a new preview.
    QString wantedKey() const;
    void follow();

    PlimorContext &_context;
    QString _key;
    QPointer<QWidget> _card;
};

namespace detail {

// One code's card: it loads the browser's preview once, and approving waits
// for that preview, so the user approves only what was shown.
class BrowserApprovalCard : public QWidget {
    Q_OBJECT

public:
    explicit BrowserApprovalCard(PlimorContext &context, QWidget *parent = nullptr);

    bool previewLoaded() const { return _loaded; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void retranslate();
    void loadPreview();
    void approve();
    void setApproving(bool approving);

    PlimorContext &_context;
    QLabel *_warning;
    QLabel *_browser;
    QLabel *_failure;
    PTextButton *_approve;
    QString _browserName;
    QString _verify;
    bool _loaded = false;
    bool _approving = false;
};

} // namespace detail

} // namespace plimor
