#pragma once

#include <QObject>
#include <QTimer>

#include <cstddef>

namespace plimor {

// Hands the allocator's free memory back to the system. mimalloc keeps freed
// spans for a moment in case they are wanted again, and returns them only
// when it next allocates; a window that waits for a person (the sign-in
// screen, a window hidden in the tray) would otherwise hold its start-up's
// peak for the whole run. Does nothing with the system's allocator.
class IdleMemory : public QObject {
public:
    explicit IdleMemory(QObject *parent = nullptr);

private:
    void collect();

    QTimer _timer;
    std::size_t _committed = 0;
};

} // namespace plimor
