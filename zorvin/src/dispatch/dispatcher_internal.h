// Internals of the dispatcher that its tests reach (tests/service/dispatcher_test.cpp).
#pragma once

#include <functional>

#include "handler.h"

namespace zorvin::detail {

// Runs `handler`; an exception escaping it becomes the failure
// "INTERNAL_ERROR" with the exception's text made valid UTF-8, and the line
// "zorvin: handler failed: " with that text is written to standard error.
HandlerResult fenced(const std::function<HandlerResult()>& handler);

}  // namespace zorvin::detail
