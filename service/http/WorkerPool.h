#pragma once
// A few threads that run jobs in arrival order: the HTTP server's workers, so that a slow route
// holds a worker, never the loop that waits on every connection.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace varnel::service {

class WorkerPool {
public:
    using Job = std::function<void()>;
    // Jobs waiting for a worker, beyond which a request is answered 503 at once.
    static constexpr size_t kMaxQueued = 4096;

    void start(int threads);
    // False when too many jobs wait already.
    bool post(Job job);
    // Drops the jobs still waiting and ends the threads once their current job is done.
    void stop();

private:
    void run();

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

} // namespace varnel::service
