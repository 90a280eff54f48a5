/*
 * Queues jobs under one mutex and hands them to threads that sleep on a condition variable until a
 * job or a stop arrives.
 */
#include "http/WorkerPool.h"

namespace varnel::service {

void WorkerPool::start(int threads)
{
    for (int i = 0; i < threads; ++i)
        threads_.emplace_back([this] { run(); });
}

bool WorkerPool::post(Job job)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (jobs_.size() >= kMaxQueued)
        return false;
    jobs_.push_back(std::move(job));
    cv_.notify_one();
    return true;
}

void WorkerPool::stop()
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
        jobs_.clear();
    }
    cv_.notify_all();
    for (std::thread &t : threads_)
        t.join();
    threads_.clear();
}

void WorkerPool::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mu_);
            cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs with the lock released, so other workers can take jobs meanwhile and post() does
        // not wait for a job to finish.
        job();
    }
}

} // namespace varnel::service
