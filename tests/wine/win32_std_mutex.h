// GoogleTest needs std::mutex and std::condition_variable, which libstdc++ leaves
// out under the win32 thread model that the module is built with. This gives
// GoogleTest (and only the Windows test programs) both, on Windows' SRW locks.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <mutex>

namespace std {

class mutex {
public:
    mutex() = default;
    mutex(const mutex&) = delete;
    mutex& operator=(const mutex&) = delete;
    void lock() { AcquireSRWLockExclusive(&native); }
    bool try_lock() { return TryAcquireSRWLockExclusive(&native) != 0; }
    void unlock() { ReleaseSRWLockExclusive(&native); }
    SRWLOCK native = SRWLOCK_INIT;
};

class condition_variable {
public:
    condition_variable() = default;
    condition_variable(const condition_variable&) = delete;
    condition_variable& operator=(const condition_variable&) = delete;
    void notify_one() { WakeConditionVariable(&native); }
    void notify_all() { WakeAllConditionVariable(&native); }
    void wait(unique_lock<mutex>& lock) { SleepConditionVariableSRW(&native, &lock.mutex()->native, INFINITE, 0); }
    template <typename Predicate>
    void wait(unique_lock<mutex>& lock, Predicate ready) {
        while (!ready()) wait(lock);
    }
    CONDITION_VARIABLE native = CONDITION_VARIABLE_INIT;
};

}  // namespace std
