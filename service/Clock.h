#pragma once
// The wall clock is read only at the edges (commands, the service loop); everything that decides
// takes the instant as an argument.
#include <chrono>

namespace varnel::service {

inline double wallSeconds()
{
    using namespace std::chrono;
    return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
}

inline double monotonicSeconds()
{
    using namespace std::chrono;
    return duration_cast<duration<double>>(steady_clock::now().time_since_epoch()).count();
}

} // namespace varnel::service
