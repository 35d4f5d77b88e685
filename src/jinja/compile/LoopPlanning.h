#pragma once

#include "jinja/syntax/BodyPlan.h"

#include <memory>
#include <string>
#include <vector>

namespace jinja {

// The plan of a loop body whose loop binds `names` (one variable when
// `single`, else the parts of each item), or null when no condition or output
// in it would gain from one. The plan points into `body`, which must stay
// where it is.
std::shared_ptr<const BodyPlan> planBody(const NodeList& body,
                                         const std::vector<std::string>& names, bool single);

} // namespace jinja
