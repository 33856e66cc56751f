// The Unicorn engine keeps blocks of its own that it never frees: one when
// translated code for a rewritten flash page is dropped, a page's code
// bitmap once code shares a page with data written often. Programs with
// instruction-level boards link this, so the leak checker of a sanitizer
// build reports only leaks of this project.
extern "C" const char* __lsan_default_suppressions() { return "leak:libunicorn.so\n"; }
