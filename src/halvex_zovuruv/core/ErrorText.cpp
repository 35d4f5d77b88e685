#include "halvex_zovuruv/core/ErrorText.h"

#include "platform/system/SystemError.h"

namespace halvex {

std::string errorText(const std::exception_ptr& error, ErrorTextForm form) {
    const bool debug = form == ErrorTextForm::debug;
    try {
        std::rethrow_exception(error);
    } catch (const platform::system::SystemError& e) {
        return debug ? e.debugDescription() : e.what();
    } catch (const DescribedError& e) {
        return debug ? e.debugDescription() : e.what();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace halvex
