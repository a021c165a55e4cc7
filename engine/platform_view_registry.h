#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>

namespace plimor {

using PlatformViewId = qint64;

// Native views that a plugin draws and the user interface places in its own
// widget tree. The engine sees only Qt Core and Gui, so a view passes as a
// QObject; the library knows it is a widget. Everything happens on the
// registry's thread.
class PlatformViewRegistry : public QObject {
    Q_OBJECT
public:
    // Makes the view for a new id. The caller of createView owns the view.
    using Factory = std::function<QObject *(PlatformViewId id, const QVariant &arguments)>;

    struct View {
        PlatformViewId id = 0;
        QObject *object = nullptr;
    };

    explicit PlatformViewRegistry(QObject *parent = nullptr);

    // A view type registers once; a second factory under the same type is
    // refused and returns false. With a context object the factory goes when
    // the object is destroyed.
    bool registerViewFactory(const QString &viewType, Factory factory, QObject *context = nullptr);
    void unregisterViewFactory(const QString &viewType);
    bool hasViewFactory(const QString &viewType) const { return _factories.contains(viewType); }

    // A view of the type under a new id (ids start at 1 and are never given
    // twice); no object for an unknown type or a factory that made none.
    View createView(const QString &viewType, const QVariant &arguments = {});

private:
    struct Entry {
        Factory factory;
        QMetaObject::Connection contextWatch;
    };
    QHash<QString, Entry> _factories;
    PlatformViewId _nextId = 1;
};

} // namespace plimor
