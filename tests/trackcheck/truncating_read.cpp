// Preloaded into trackcheck by a test: cuts the file named by QUILLMOOR_TRUNCATE to 100
// bytes just before the read numbered QUILLMOOR_TRUNCATE_AT, as another program might
// while trackcheck reads it; fails the rename onto QUILLMOOR_FAIL_RENAME_TO, as a
// file system may at the last step; interrupts the program (SIGINT) just after its
// rename onto QUILLMOOR_INTERRUPT_AFTER_RENAME_TO; and refuses every thread past the first
// QUILLMOOR_THREADS_AT_MOST, as a system out of threads does, noting each refusal with a byte
// added to QUILLMOOR_THREADS_REFUSED_TO.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" std::size_t fread(void* buffer, std::size_t size, std::size_t count, std::FILE* stream) {
    using Read = std::size_t (*)(void*, std::size_t, std::size_t, std::FILE*);
    static const Read real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "fread"));
    static int reads = 0;
    const char* path = std::getenv("QUILLMOOR_TRUNCATE");
    const char* at = std::getenv("QUILLMOOR_TRUNCATE_AT");
    if (path != nullptr && at != nullptr && ++reads == std::atoi(at)) (void)truncate(path, 100);
    return real(buffer, size, count, stream);
}

extern "C" int rename(const char* from, const char* to) {
    using Rename = int (*)(const char*, const char*);
    static const Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    const char* failing = std::getenv("QUILLMOOR_FAIL_RENAME_TO");
    if (failing != nullptr && std::strcmp(to, failing) == 0) {
        errno = EACCES;
        return -1;
    }
    const char* interrupting = std::getenv("QUILLMOOR_INTERRUPT_AFTER_RENAME_TO");
    const int renamed = real(from, to);
    if (interrupting != nullptr && std::strcmp(to, interrupting) == 0) kill(getpid(), SIGINT);
    return renamed;
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    static std::atomic<int> asked{0};
    const char* atMost = std::getenv("QUILLMOOR_THREADS_AT_MOST");
    if (atMost != nullptr && asked.fetch_add(1) >= std::atoi(atMost)) {
        if (const char* noted = std::getenv("QUILLMOOR_THREADS_REFUSED_TO")) {
            const int fd = open(noted, O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) (void)!write(fd, "x", 1), close(fd);
        }
        return EAGAIN;
    }
    return real(thread, attributes, start, argument);
}
