// Runs posted work so that a failure of one piece of work ends neither the thread nor the
// loop that runs it: an exception escaping into a thread's start routine or through the
// system's message dispatch would end the process.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include <boost/function.hpp>

#include "zelcore/Debug.h"

namespace zelcore::threads {

inline void RunReportingFailure(const boost::function<void()>& work, std::string_view runner) noexcept
{
    try {
        work();
    } catch (const std::exception& failure) {
        try {
            debug::Trace(std::string(runner) + ": work ended with an exception: " + failure.what() + "\n");
        } catch (...) {
        }
    } catch (...) {
        try {
            debug::Trace(std::string(runner) + ": work ended with an unknown exception\n");
        } catch (...) {
        }
    }
}

}  // namespace zelcore::threads
