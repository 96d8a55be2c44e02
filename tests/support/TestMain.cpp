// The main of every test program. When ZEL_STARTED_MARKER names a file, it is written first of
// all, so that a launcher can tell a program that never ran from one that failed.
#include <cstdio>
#include <cstdlib>

#include <gmock/gmock.h>

int main(int argc, char** argv)
{
    if (const char* marker = std::getenv("ZEL_STARTED_MARKER"); marker != nullptr && *marker != '\0') {
        if (std::FILE* file = std::fopen(marker, "w")) {
            std::fputs("started\n", file);
            std::fclose(file);
        }
    }
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
