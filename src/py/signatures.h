// Methods and functions whose docstring opens with a text signature
// ("name($self, ...)\n--\n\n"), exposed as CPython's own method descriptors
// and builtin functions: CPython turns that line into __text_signature__,
// which inspect.signature reads. nanobind's methods put a generated
// signature line of their own first and offer no __text_signature__. Each
// call is forwarded to the nanobind method or function, which keeps doing
// the argument conversion and the C++ exception translation.
#pragma once

#include <nanobind/nanobind.h>

namespace quorvel::py {

// Over every class and function listed in the module's __all__, or in its
// dictionary when it has none; run once per module, after its last name.
void expose_text_signatures(nanobind::module_& m);

}  // namespace quorvel::py
