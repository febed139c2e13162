// The signal hub: interrupt, termination and quit (SIGINT, SIGTERM, SIGQUIT) are blocked in
// every thread of the runtime (Run blocks them in its caller before starting its threads),
// and one receiver thread hands each arrival to the channels subscribed to it.
//
// Delivery uses TrySend: a subscriber whose channel is full misses that signal, so subscribe
// with a buffered channel. A signal that arrives during Run with no subscriber has its
// default effect (the process ends). Subscriptions end with Unsubscribe or when Run ends.
#pragma once

#include <initializer_list>

#include "platform/runtime/chan.h"

namespace qx::runtime {

// Sends each of `signals` (SIGINT, SIGTERM, SIGQUIT; others are ignored) to ch as it arrives.
// Subscribing the same channel again adds to its signals.
void Subscribe(Chan<int> ch, std::initializer_list<int> signals);
// Stops delivery to ch.
void Unsubscribe(const Chan<int>& ch);

// Blocks the hub's signals in the calling thread. Threads started afterwards inherit that;
// call it first in main() when other libraries start threads before Run.
void BlockSignals();

}  // namespace qx::runtime
