// Watches a FIFO while a call that must not wait on it runs: once the patience is spent, another
// thread opens both ends of the FIFO over and over until the watch ends, so a call stuck in its open
// of the FIFO returns (and the test fails on Waited()) instead of hanging the test. The patience is
// to be far longer than the watched call takes when it does not wait.
#pragma once

#include <atomic>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

class FifoWatch {
  public:
    explicit FifoWatch(std::string path, int patienceMs = 2000)
        : path_(std::move(path)), patienceMs_(patienceMs), thread_([this] { Run(); }) {}
    ~FifoWatch() { End(); }
    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;

    // Ends the watch; true when the call had to be woken.
    bool Waited() {
        End();
        return woken_;
    }

  private:
    static constexpr int kStepMs = 10;

    void End() {
        ended_ = true;
        if (thread_.joinable()) thread_.join();
    }
    void Run() {
        for (int waited = 0; waited < patienceMs_; waited += kStepMs) {
            if (ended_) return;
            usleep(kStepMs * 1000);
        }
        while (!ended_) {
            woken_ = true;
            const int fd = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) close(fd);
            usleep(kStepMs * 1000);
        }
    }

    const std::string path_;
    const int patienceMs_;
    std::atomic<bool> ended_{false};
    std::atomic<bool> woken_{false};
    std::thread thread_;
};
