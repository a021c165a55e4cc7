#pragma once

// What the benchmarks that run an event loop measure time by.

#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

namespace plimor::bench {

// The CPU time this process has spent, in user and system mode together.
inline double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The event loop runs for the time given, sleeping between events as the
// program's does: a loop that polled would count itself as the cost.
inline void runFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace plimor::bench
