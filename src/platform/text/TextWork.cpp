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
    // Room for a little more, so that what is appended next does not copy
    // the whole text to fresh memory at once; room not written to costs nothing.
    if (out.capacity() < out.size() + text.size())
        out.reserve(out.size() + text.size() + text.size() / 4);
    for (std::size_t at = 0; at < text.size(); at += kWorkPiece) {
        const std::string_view piece = text.substr(at, kWorkPiece);
        out += piece;
        reportWork(piece.size());
    }
}

} // namespace platform::text
