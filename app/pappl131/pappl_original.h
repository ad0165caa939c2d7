// PAPPL's own definition of a function the app takes over: the executable's symbol comes
// before libpappl's, so the next definition in the lookup order is PAPPL's.
#pragma once

#include <dlfcn.h>

// F is the function's pointer type; nullptr where no later object defines name.
template <typename F>
F PapplOriginal(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
