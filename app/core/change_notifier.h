#pragma once

#include <QList>

#include <functional>
#include <memory>

namespace plimor {

// The listener list of an observable service. A listener added while the
// listeners run is first called on the next change; removing the returned
// handle's entry happens through `removeListener`.
class ChangeNotifier {
public:
    using Listener = std::function<void()>;

    int addListener(Listener listener)
    {
        _listeners.append({++_lastId, std::make_shared<Listener>(std::move(listener))});
        return _lastId;
    }
    void removeListener(int id)
    {
        _listeners.removeIf([id](const Entry &entry) { return entry.id == id; });
    }
    void clearListeners() { _listeners.clear(); }
    bool hasListeners() const { return !_listeners.isEmpty(); }

    void notifyListeners()
    {
        // A copy: a listener may add or remove listeners while this runs.
        const QList<Entry> listeners = _listeners;
        for (const Entry &entry : listeners)
            (*entry.listener)();
    }

private:
    struct Entry {
        int id;
        std::shared_ptr<Listener> listener;
    };
    QList<Entry> _listeners;
    int _lastId = 0;
};

} // namespace plimor
