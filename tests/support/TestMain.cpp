// The main of every test program. When ZEL_STARTED_MARKER names a file, it is written first of
// all, so that a launcher can tell a program that never ran from one that failed.
#include <gmock/gmock.h>

#include "StartedMarker.h"

int main(int argc, char** argv)
{
    zelaudiohost::TellTheLauncherWeStarted();
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
