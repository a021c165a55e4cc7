#pragma once

// Every allocation and every std::mutex lock of the program that includes
// this passes through the counters below, while `counting` is set on the
// calling thread, so a test can prove that the audio path allocates nothing
// and takes no lock. It defines malloc and friends: include it in exactly one
// source file of a test program. AddressSanitizer owns malloc, so under it
// nothing is replaced and the tests must step aside.

#include <pthread.h>

#include <atomic>
#include <cstdlib>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
// glibc's own entry points behind the public names, which it exports only
// under their version.
int plimorRealMutexLock(pthread_mutex_t *mutex);
int plimorRealMutexTrylock(pthread_mutex_t *mutex);
}
__asm__(".symver plimorRealMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");
__asm__(".symver plimorRealMutexTrylock, __pthread_mutex_trylock@GLIBC_2.2.5");

namespace plimor::test {

inline thread_local bool counting = false;
inline std::atomic<int> allocations{0};
inline std::atomic<int> locks{0};

inline void countAllocation()
{
    if (counting)
        allocations.fetch_add(1, std::memory_order_relaxed);
}

inline void countLock()
{
    if (counting)
        locks.fetch_add(1, std::memory_order_relaxed);
}

// Counts on this thread from construction to destruction, from zero.
class CountAllocations {
public:
    CountAllocations()
    {
        allocations = 0;
        locks = 0;
        counting = true;
    }
    ~CountAllocations() { counting = false; }
    CountAllocations(const CountAllocations &) = delete;
    CountAllocations &operator=(const CountAllocations &) = delete;
};

} // namespace plimor::test

#if !defined(__SANITIZE_ADDRESS__)

extern "C" void *malloc(size_t size) noexcept
{
    plimor::test::countAllocation();
    return __libc_malloc(size);
}

extern "C" void *calloc(size_t count, size_t size) noexcept
{
    plimor::test::countAllocation();
    return __libc_calloc(count, size);
}

extern "C" void *realloc(void *pointer, size_t size) noexcept
{
    plimor::test::countAllocation();
    return __libc_realloc(pointer, size);
}

// std::mutex locks through these. Qt's and GLib's mutexes use futexes
// directly and are not seen here; the audio path must not use them either.
extern "C" int pthread_mutex_lock(pthread_mutex_t *mutex) noexcept
{
    plimor::test::countLock();
    return plimorRealMutexLock(mutex);
}

extern "C" int pthread_mutex_trylock(pthread_mutex_t *mutex) noexcept
{
    plimor::test::countLock();
    return plimorRealMutexTrylock(mutex);
}

#endif
