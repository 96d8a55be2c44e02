// Setting an environment variable of this process, as the library reads them with getenv.
#pragma once

#include <cstdlib>

namespace zelcoretest {

inline void SetEnvironmentVariable(const char* name, const char* value)
{
#if defined(_WIN32)
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

inline void RemoveEnvironmentVariable(const char* name)
{
#if defined(_WIN32)
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

}  // namespace zelcoretest
