#include "platform/text/TextWork.h"

namespace platform::text {

namespace detail {
constinit thread_local WorkHook workHook = nullptr;
} // namespace detail

WorkHook setWorkHook(WorkHook hook) noexcept {
    WorkHook previous = detail::workHook;
    detail::workHook = hook;
    return previous;
}

} // namespace platform::text
