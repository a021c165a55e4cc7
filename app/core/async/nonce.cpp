/*
 * Hands out strictly increasing nonces from one atomic shared by the whole process.
 */
#include "core/async/nonce.h"

#include "core/async/clock.h"

#include <atomic>

namespace plimor {

QString nextNonce(const Clock &clock)
{
    static std::atomic<qint64> last{0};
    const qint64 now = clock.nowMs() * 1000;
    qint64 previous = last.load();
    qint64 next = 0;
    // A failed exchange reloads `previous`, so the retry starts from the newer value.
    do {
        next = std::max(now, previous + 1);
    } while (!last.compare_exchange_weak(previous, next));
    return QString::number(next);
}

} // namespace plimor
