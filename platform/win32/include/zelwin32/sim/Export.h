// The simulated machine is a shared library of its own, so that the programs and every library
// of a process see one machine.
#pragma once
#define ZELSIM_API __attribute__((visibility("default")))
