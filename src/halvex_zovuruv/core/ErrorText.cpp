#include "halvex_zovuruv/core/ErrorText.h"

#include "halvex_zovuruv/core/Log.h"
#include "halvex_zovuruv/core/ProcessorError.h"
#include "platform/system/PosixError.h"
#include "platform/system/SystemError.h"

#include <new>
#include <system_error>

namespace halvex {

std::string internalErrorText() {
    return "Внутренняя ошибка программы. Подробности — в журнале " +
           platform::system::inQuotes(Log::url().string()) + ".";
}

std::string errorText(const std::exception_ptr& error, ErrorTextForm form) {
    const bool debug = form == ErrorTextForm::debug;
    try {
        std::rethrow_exception(error);
    } catch (const platform::system::SystemError& e) {
        return debug ? e.debugDescription() : e.what();
    } catch (const DescribedError& e) {
        return debug ? e.debugDescription() : e.what();
    } catch (const ProcessorError& e) {
        return e.what();
    } catch (const std::system_error& e) {
        // The standard library's file and thread errors: their own words
        // are English, the user gets the reason of their errno.
        if (debug) return e.what();
        const std::string reason = platform::system::posixReason(e.code().value());
        return "Системная ошибка: " + reason + ".";
    } catch (const std::bad_alloc& e) {
        return debug ? e.what() : "Не хватило памяти.";
    } catch (const std::exception& e) {
        // A library's own words: for the log, never for an alert.
        return debug ? e.what() : internalErrorText();
    } catch (...) {
        return debug ? "unknown error" : internalErrorText();
    }
}

} // namespace halvex
