#pragma once

#include <atomic>

class Decider;

// The decision loop: reads the fanotify events and has each answered, until
// an ending signal arrives. Beats loopBeat every pass.
void runDecisionLoop(
    int fanotifyFd, int signalFd, Decider &decider, std::atomic<long long> &loopBeat);
