// Like the other GL tests: sanitizers on, but no exit-time leak scan, which Mesa's worker
// threads make crash now and then.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
