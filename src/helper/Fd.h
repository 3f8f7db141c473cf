/*
 * Owns one descriptor and closes it on destruction, reset or move assignment; a move hands it over
 * and leaves -1 behind, so it is closed once.
 */
#pragma once

#include <unistd.h>

#include <utility>

namespace tessary::helper {

// A file descriptor closed with its owner.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd)
        : _fd(fd)
    {
    }
    Fd(Fd&& other) noexcept
        : _fd(std::exchange(other._fd, -1))
    {
    }
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            _fd = std::exchange(other._fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return _fd; }
    // Zero is a valid descriptor; only negatives mean none.
    explicit operator bool() const { return _fd >= 0; }
    void reset()
    {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

private:
    int _fd = -1;
};

} // namespace tessary::helper
