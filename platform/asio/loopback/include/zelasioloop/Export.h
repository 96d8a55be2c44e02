#pragma once

// The loopback driver's control functions: exported by zelasioloopback.dll on Windows, and by the
// simulated machine's library natively, where the driver is part of the machine.
#if defined(_WIN32)
#if defined(ZELASIOLOOP_BUILDING)
#define ZELASIOLOOP_API __declspec(dllexport)
#else
#define ZELASIOLOOP_API __declspec(dllimport)
#endif
#else
#define ZELASIOLOOP_API __attribute__((visibility("default")))
#endif
