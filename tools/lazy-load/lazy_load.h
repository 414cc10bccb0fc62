/* Heavy shared libraries opened on their first call (see make_stubs.py). */
#ifndef DRAVEL_LAZY_LOAD_H
#define DRAVEL_LAZY_LOAD_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct dravel_lazy_lib {
  const char* soname;       /* opened first, as the loader would find it */
  const char* path;         /* the file the executable was built against */
  const char* const* names; /* the functions, in table order */
  void** table;             /* each slot: the resolver at first, then the function */
  size_t count;
  void* handle;             /* written once, atomically */
};

/* Opens the library if needed, looks up function `index`, stores its address
   in the table and returns it. Called by the generated resolvers; aborts with a
   message when the library or the function cannot be found. */
void* dravel_lazy_resolve(struct dravel_lazy_lib* lib, size_t index);

#ifdef __cplusplus
}
#endif

#endif
