#pragma once

#include "core/json/json.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QStackedLayout;

namespace plimor {

class DesktopUpdater;
class PlimorContext;

// Wraps the application's content. While the service no longer supports
// this release the content stays built but hidden (no pointer, no key, no
// focus, no shortcut reaches it) under the unsupported gate; whenever the
// application comes back to the foreground it asks for a new version check.
class ClientVersionOverlay : public QWidget {
    Q_OBJECT

public:
    ClientVersionOverlay(PlimorContext &context, QWidget *content, QWidget *parent = nullptr);

    QWidget *content() const { return _content; }
    // The gate while shown, else null.
    QWidget *gate() const { return _gate; }

private:
    void follow();

    PlimorContext &_context;
    QPointer<QWidget> _content;
    QPointer<QWidget> _gate;
    QStackedLayout *_stack;
};

// The full-window screen of an unsupported client: why, which release it is,
// and the way to update. It has no way out but the update.
class ClientUnsupportedGate : public QWidget {
    Q_OBJECT

public:
    explicit ClientUnsupportedGate(PlimorContext &context, QWidget *parent = nullptr);
    ~ClientUnsupportedGate() override;

    // "{current}" and "{minimum}" of the version line filled in.
    static QString versionLine(const QString &translated, const QString &current,
                               const std::optional<QString> &minimum);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuild();
    void fitColumn();

    PlimorContext &_context;
    QWidget *_body = nullptr;
    QPointer<QWidget> _column;
    std::weak_ptr<DesktopUpdater> _updater;
    int _listener = 0;
};

// The desktop window's update notice under the window bar: an update on
// offer, or what the updater is doing. It takes no room when nothing
// applies.
class ClientUpdateStrip : public QWidget {
    Q_OBJECT

public:
    explicit ClientUpdateStrip(PlimorContext &context, QWidget *parent = nullptr);
    ~ClientUpdateStrip() override;

    // The notes the strip shows of a manifest: "notas", else "notes"; a map
    // by `language` then "en", a text up to its first line feed.
    static QString manifestNotes(const JsonMap &manifest, const QString &language);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();

    PlimorContext &_context;
    std::weak_ptr<DesktopUpdater> _updater;
    int _listener = 0;
};

} // namespace plimor
