#pragma once
// One helper thread that frees what the caller no longer needs, so that the
// caller goes on meanwhile (a refined model of millions of records takes
// over a second to delete). One release runs at a time: the next handed
// over, MTmWaitForRelease and the end of the process wait for the one
// before.
#include <functional>

// Runs release on the helper thread (on the caller's when no thread can be
// started).
void MTmReleaseInBackground(std::function<void()> release);
// Waits until a release handed to MTmReleaseInBackground has run.
void MTmWaitForRelease();
