// Layer-internal: a joinable thread counted in DShowLiveThreadCount, for the layer's filters.
#pragma once

#include <functional>
#include <thread>

class DShowThread {
  public:
    DShowThread() = default;
    DShowThread(const DShowThread&) = delete;
    DShowThread& operator=(const DShowThread&) = delete;
    ~DShowThread() { Join(); }

    // Starts `body` on a new thread; false when one is already running (not yet joined).
    bool Start(std::function<void()> body);
    // Waits for the thread to end; does nothing when none was started.
    void Join();
    bool Joinable() const { return thread_.joinable(); }

  private:
    std::thread thread_;
};
