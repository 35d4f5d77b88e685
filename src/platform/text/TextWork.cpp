#include "platform/text/TextWork.h"

#include <algorithm>
#include <functional>

namespace platform::text {

namespace detail {
constinit thread_local WorkHook workHook = nullptr;
} // namespace detail

void appendInPieces(std::string& out, std::string_view text) {
    if (text.size() > out.capacity() - out.size()) {
        // Room for a little more, so that what is appended next does not
        // move the whole text again; room not written to costs nothing. A
        // text that lies in `out` is read from where it moves to.
        const std::less_equal<const char*> notAfter;
        const bool inside = !text.empty() && notAfter(out.data(), text.data()) &&
                            notAfter(text.data() + text.size(), out.data() + out.size());
        const std::size_t offset = inside ? static_cast<std::size_t>(text.data() - out.data()) : 0;
        growInPieces(out, out.size() + text.size() + text.size() / 4);
        if (inside) text = std::string_view(out).substr(offset, text.size());
    }
    for (std::size_t at = 0; at < text.size(); at += kWorkPiece) {
        const std::string_view piece = text.substr(at, kWorkPiece);
        out += piece;
        reportWork(piece.size());
    }
}

void growInPieces(std::string& out, std::size_t capacity) {
    if (capacity <= out.capacity()) return;
    const std::size_t twice =
        out.capacity() < out.max_size() / 2 ? 2 * out.capacity() : out.max_size();
    capacity = std::max(capacity, twice);
    if (out.size() <= kWorkPiece) {
        out.reserve(capacity);
        return;
    }
    std::string moved;
    moved.reserve(capacity);
    for (std::size_t at = 0; at < out.size(); at += kWorkPiece) {
        const std::string_view piece = std::string_view(out).substr(at, kWorkPiece);
        moved += piece;
        reportWork(piece.size());
    }
    out.swap(moved);
}

} // namespace platform::text
