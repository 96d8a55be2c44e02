#pragma once

// A launcher that starts programs again when Wine failed to start them names a file in
// ZEL_STARTED_MARKER: a program writes it first of all, to say that it did start.

#include <cstdio>
#include <cstdlib>

namespace zelaudiohost {

inline void TellTheLauncherWeStarted()
{
    if (const char* marker = std::getenv("ZEL_STARTED_MARKER"); marker != nullptr && *marker != '\0') {
        if (std::FILE* file = std::fopen(marker, "w")) {
            std::fputs("started\n", file);
            std::fclose(file);
        }
    }
}

}  // namespace zelaudiohost
