/*
 * Keeps scripted permission state per kind under one mutex. request() counts the call and picks a
 * reply: the scripted answer while the status is undetermined, the current status otherwise. A new
 * thread then stores the reply and calls back. The destructor joins every answer thread.
 */
#include "platform/sim/Permissions.h"

#include <chrono>

namespace platform::sim {

// Only these two kinds get entries; check() and requestCount() use at(), which throws for a kind
// without one.
Permissions::Permissions()
{
    for (Kind k : {Kind::Camera, Kind::Microphone}) {
        _status[k] = Status::Granted;
        _answer[k] = Status::Granted;
        _requests[k] = 0;
    }
}

Permissions::~Permissions()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The threads are swapped out under the lock and joined unlocked, because each answer
        // thread takes the mutex to store its reply.
        threads.swap(_answerThreads);
    }
    for (auto& t : threads)
        t.join();
}

Permissions::Status Permissions::check(Kind kind) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _status.at(kind);
}

void Permissions::request(Kind kind, std::function<void(Status)> answer)
{
    std::lock_guard<std::mutex> lock(_mutex);
    ++_requests[kind];
    const Status current = _status[kind];
    // For example, status Denied with answer Granted replies Denied.
    const Status reply = current == Status::Undetermined ? _answer[kind] : current;
    const int delay = _answerDelayMs;
    _answerThreads.emplace_back([this, kind, reply, delay, answer = std::move(answer)] {
        if (delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // The status is stored before the callback, so check() inside it already sees the
            // reply.
            _status[kind] = reply;
        }
        if (answer)
            answer(reply);
    });
}

void Permissions::setStatus(Kind kind, Status status)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _status[kind] = status;
}

void Permissions::setAnswer(Kind kind, Status answer)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _answer[kind] = answer;
}

void Permissions::setAnswerDelayMs(int ms)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _answerDelayMs = ms;
}

int Permissions::requestCount(Kind kind) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _requests.at(kind);
}

} // namespace platform::sim
