#include "platform/text/TextWork.h"

namespace platform::text {

namespace detail {
constinit thread_local WorkHook workHook = nullptr;
} // namespace detail

void appendInPieces(std::string& out, std::string_view text) {
    if (text.size() <= kWorkPiece) {
        out += text;
        reportWork(text.size());
        return;
    }
    out.reserve(out.size() + text.size());
    for (std::size_t at = 0; at < text.size(); at += kWorkPiece) {
        const std::string_view piece = text.substr(at, kWorkPiece);
        out += piece;
        reportWork(piece.size());
    }
}

} // namespace platform::text
