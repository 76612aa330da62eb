#pragma once

#include <functional>

// Runs body(index, running) for every index in [0, count): index 0 on the
// calling thread, each other on a thread of its own, and returns once all
// have returned.  `running` is how many bodies run in all: a thread that the
// system refuses to start is left out, so the bodies must share their work
// in a way that lets any of them do all of it.  An exception thrown by any
// body (running out of memory, above all) is rethrown here once every body
// has ended, so that it reaches the caller rather than std::terminate; the
// bodies must stop early when one of them fails, or the others finish first.
void runWorkers(unsigned count, const std::function<void(unsigned index, unsigned running)>& body);
