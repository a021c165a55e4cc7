#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

namespace plimor {

class PlimorContext;
class PlimorState;

// Opens the conversation the private call runs in; nothing without a call
// or when the conversation is not listed.
QCoro::Task<> returnToCallConversation(PlimorState *state);
// Once the compact window gave the window back: the call's conversation
// while a call runs, else the voice room's page.
QCoro::Task<> returnAfterCompactWindow(PlimorState *state);

// The strip above the page while a private call runs, in both layouts: how
// the call stands and with whom (a press opens its conversation), mute,
// deafen and hang up. Until the call has a page of its own, this is where
// the call is seen and ended.
class CallBar : public QWidget {
    Q_OBJECT

public:
    explicit CallBar(PlimorContext &context, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();

    PlimorContext &_context;
    QWidget *_body = nullptr;
};

} // namespace plimor
