#include "lazy_load.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

__attribute__((visibility("hidden"))) void* dravel_lazy_resolve(struct dravel_lazy_lib* lib, size_t index) {
  void* handle = __atomic_load_n(&lib->handle, __ATOMIC_ACQUIRE);
  if (handle == NULL) {
    /* dlopen keeps one reference per successful call; a second thread that
       opens the library at the same moment gets the same handle. */
    handle = dlopen(lib->soname, RTLD_NOW | RTLD_GLOBAL);
    if (handle == NULL) handle = dlopen(lib->path, RTLD_NOW | RTLD_GLOBAL);
    if (handle == NULL) {
      const char* why = dlerror();
      fprintf(stderr, "Failed to load %s: %s\n", lib->soname, why ? why : "unknown error");
      abort();
    }
    __atomic_store_n(&lib->handle, handle, __ATOMIC_RELEASE);
  }
  void* function = dlsym(handle, lib->names[index]);
  if (function == NULL) {
    fprintf(stderr, "Failed to find %s in %s\n", lib->names[index], lib->soname);
    abort();
  }
  __atomic_store_n(&lib->table[index], function, __ATOMIC_RELEASE);
  return function;
}
