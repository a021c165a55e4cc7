/*
 * Runs an AppDelegate against a recorded desktop and lets a test talk to it over the channel. Two
 * connected messengers stand for the two sides: call() sends from the library's side and waits for
 * the answer, while calls from the program's side are collected in received. The desktop's state
 * sits in a shared Record, so the test can read and change it after the platform object has been
 * handed to the delegate.
 */
#pragma once

// The desktop channel's program side over a recording desktop, called from
// the library's messenger as the library calls it.

#include "engine/method_channel.h"
#include "runner/desktop/app_delegate.h"

#include <QTest>

namespace plimor::test {

class RecordingDesktop final : public DesktopPlatform {
public:
    struct Record {
        bool trayAvailable = true;
        bool trayShown = false;
        QList<TrayEntry> entries;
        QString tooltip;
        std::function<void(const QString &)> onAction;
        // No value until a badge is first set, which tells "never set" from a count of 0.
        std::optional<qint64> badge;
        LoginItemStatus login{true, false, false};
        // A refused change is still counted in loginChanges, but the login state keeps its old
        // value.
        bool failLoginChange = false;
        int loginChanges = 0;
    };

    explicit RecordingDesktop(std::shared_ptr<Record> record) : _record(std::move(record)) {}

    bool trayAvailable() const override { return _record->trayAvailable; }
    void showTray(const QList<TrayEntry> &entries, const QString &tooltip, const QImage &,
                  std::function<void(const QString &)> onAction) override
    {
        _record->trayShown = true;
        _record->entries = entries;
        _record->tooltip = tooltip;
        _record->onAction = std::move(onAction);
    }
    // Only the flag is cleared; the last entries, tooltip and action stay readable.
    void removeTray() override { _record->trayShown = false; }
    void setBadge(qint64 count) override { _record->badge = count; }
    LoginItemStatus loginItemStatus() const override { return _record->login; }
    bool setLoginItem(bool enabled) override
    {
        ++_record->loginChanges;
        if (_record->failLoginChange)
            return false;
        _record->login.enabled = enabled;
        return true;
    }

private:
    std::shared_ptr<Record> _record;
};

struct DelegateHarness {
    explicit DelegateHarness(bool qaProfile = false, QString secretService = QStringLiteral("app.plimor.test.session"))
    {
        Messenger::connectPeers(program, library);
        AppDelegate::Options options;
        options.platform = std::make_unique<RecordingDesktop>(desktop);
        options.secretService = std::move(secretService);
        options.webHost = QStringLiteral("plimor.app");
        options.qaProfile = qaProfile;
        // This callback and the handler below hold the harness's address, so it must not be moved.
        options.activateWindow = [this] { ++activations; };
        delegate = std::make_unique<AppDelegate>(std::move(options));
        delegate->configureBridge(program);
        library.setMethodCallHandler(AppDelegate::channelName, [this](const MethodCall &call, MethodResult result) {
            received.append(call);
            // Answers at once, so a caller on the program's side is not left waiting.
            result.success();
        });
    }

    MethodReply call(const QString &method, const QVariant &arguments = {})
    {
        std::optional<MethodReply> reply;
        MethodChannel(library, AppDelegate::channelName)
            .invokeMethod(method, arguments, [&reply](const MethodReply &answer) { reply = answer; });
        // Waiting runs the event loop, so late answers can arrive; after 20 s the test gets a
        // "test_timeout" error instead of hanging.
        if (!QTest::qWaitFor([&reply] { return reply.has_value(); }, 20000))
            return MethodReply::failure(ChannelError{QStringLiteral("test_timeout"), {}, {}});
        return *reply;
    }

    Messenger program;
    Messenger library;
    std::shared_ptr<RecordingDesktop::Record> desktop = std::make_shared<RecordingDesktop::Record>();
    // Declared after the messengers and the record, so it is destroyed before them.
    std::unique_ptr<AppDelegate> delegate;
    QList<MethodCall> received;
    int activations = 0;
};

} // namespace plimor::test
