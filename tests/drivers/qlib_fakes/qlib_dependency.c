/* A library the next fake needs; it is kept off the search path, so that fake cannot load. */
int qlib_fake_dependency(void) { return 1; }
