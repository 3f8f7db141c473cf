#pragma once

#include "platform/Permissions.h"

#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::sim {

// Scripted access answers. Both kinds start granted; a request answers from a
// thread of its own, with the scripted answer, after answerDelayMs.
class Permissions final : public platform::Permissions {
public:
    Permissions();
    ~Permissions() override;

    Status check(Kind kind) const override;
    void request(Kind kind, std::function<void(Status)> answer) override;

    void setStatus(Kind kind, Status status);
    // What the user answers when asked (the status becomes this answer).
    void setAnswer(Kind kind, Status answer);
    void setAnswerDelayMs(int ms);
    int requestCount(Kind kind) const;

private:
    mutable std::mutex _mutex;
    std::map<Kind, Status> _status;
    std::map<Kind, Status> _answer;
    std::map<Kind, int> _requests;
    int _answerDelayMs = 0;
    std::vector<std::thread> _answerThreads;
};

} // namespace platform::sim
