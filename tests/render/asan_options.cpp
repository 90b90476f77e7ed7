// The GL tests keep AddressSanitizer and UBSan but skip the leak scan: with Mesa's llvmpipe
// worker threads alive at exit, the leak checker's tracer crashes now and then, and what it
// finds there is the driver's. Every other test binary keeps leak checking.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
