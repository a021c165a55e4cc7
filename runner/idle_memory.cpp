#include "runner/idle_memory.h"

#include <QAbstractEventDispatcher>

#ifdef PLIMOR_MIMALLOC
#include <mimalloc.h>
#endif

namespace plimor {

namespace {

// Long enough that a collection never lands in every burst of work, short
// enough that a screen left alone gives its memory back soon.
constexpr int restMs = 3000;

} // namespace

IdleMemory::IdleMemory(QObject *parent) : QObject(parent)
{
#ifdef PLIMOR_MIMALLOC
    // Spans freed go back as they are freed: a delayed return happens only
    // when the allocator next runs, which at rest it does not.
    mi_option_set(mi_option_decommit_delay, 0);
    mi_option_set(mi_option_segment_decommit_delay, 0);
    _timer.setTimerType(Qt::VeryCoarseTimer);
    _timer.setInterval(restMs);
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, &IdleMemory::collect);
    if (QAbstractEventDispatcher *loop = QAbstractEventDispatcher::instance())
        connect(loop, &QAbstractEventDispatcher::aboutToBlock, this, &IdleMemory::loopBlocks);
    _timer.start();
#endif
}

void IdleMemory::loopBlocks()
{
    // The wait that follows a collection is the collection's own: only a
    // later wake-up, for work, asks for another.
    if (_collected) {
        _collected = false;
        return;
    }
    if (!_timer.isActive())
        _timer.start();
}

void IdleMemory::collect()
{
    _collected = true;
#ifdef PLIMOR_MIMALLOC
    std::size_t committed = 0;
    mi_process_info(nullptr, nullptr, nullptr, nullptr, nullptr, &committed, nullptr, nullptr);
    if (committed == _committed)
        return;
    // Forced, so that the pages of worker threads that have ended go too.
    mi_collect(true);
    mi_process_info(nullptr, nullptr, nullptr, nullptr, nullptr, &_committed, nullptr, nullptr);
#endif
}

} // namespace plimor
