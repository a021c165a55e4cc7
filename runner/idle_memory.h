#pragma once

#include <QObject>
#include <QTimer>

#include <cstddef>

namespace plimor {

// Hands the allocator's free memory back to the system. mimalloc keeps freed
// spans for a moment in case they are wanted again, and returns them only
// when it next allocates; a window that waits for a person (the sign-in
// screen, a window hidden in the tray) would otherwise hold its start-up's
// peak for the whole run. It looks a while after the event loop has had
// work, and not again until the loop next wakes for something else: a
// client at rest runs no timer for it. Does nothing with the system's
// allocator.
class IdleMemory : public QObject {
public:
    explicit IdleMemory(QObject *parent = nullptr);

private:
    void loopBlocks();
    void collect();

    QTimer _timer;
    std::size_t _committed = 0;
    // The loop's next wait follows the collection's own wake-up.
    bool _collected = false;
};

} // namespace plimor
