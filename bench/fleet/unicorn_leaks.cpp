// The Unicorn engine keeps a block of its own when translated code for a
// rewritten flash page is dropped, and never frees it. Programs with
// instruction-level boards link this, so the leak checker of a sanitizer
// build reports only leaks of this project.
extern "C" const char* __lsan_default_suppressions() { return "leak:libunicorn.so\n"; }
