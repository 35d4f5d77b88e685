#include "jinja/base/SpareBlocks.h"

#include <cstdint>

namespace jinja::spare {

namespace {

constexpr std::size_t kGranule = 16;
constexpr std::size_t kClasses = 32; // blocks of up to 512 bytes
constexpr std::uint8_t kKeep = 8;    // blocks kept per class

struct Block {
    Block* next;
};

enum class State : std::uint8_t { unused, kept, ended };

// Trivially destructible, so that it stays readable while the thread's
// other objects are destroyed; Release frees what it holds.
struct Lists {
    Block* head[kClasses];
    std::uint8_t count[kClasses];
    State state;
};
constinit thread_local Lists lists{};

struct Release {
    ~Release() {
        lists.state = State::ended;
        for (std::size_t c = 0; c < kClasses; ++c) {
            while (Block* block = lists.head[c]) {
                lists.head[c] = block->next;
                ::operator delete(block);
            }
            lists.count[c] = 0;
        }
    }
};

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define JINJA_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(JINJA_SANITIZED)
// The sanitizers see every block freed: none is kept.
constexpr bool kRecycle = false;
#else
constexpr bool kRecycle = true;
#endif

} // namespace

void* take(std::size_t bytes) {
    const std::size_t c = (bytes - 1) / kGranule;
    if (!kRecycle || c >= kClasses) return ::operator new(bytes);
    if (Block* block = lists.head[c]) {
        lists.head[c] = block->next;
        --lists.count[c];
        return block;
    }
    // The whole class size, so that the block may serve any size of it later.
    return ::operator new((c + 1) * kGranule);
}

void give(void* block, std::size_t bytes) noexcept {
    const std::size_t c = (bytes - 1) / kGranule;
    if (!kRecycle || c >= kClasses || lists.count[c] == kKeep || lists.state == State::ended) {
        ::operator delete(block);
        return;
    }
    if (lists.state == State::unused) {
        // Frees the kept blocks when the thread ends.
        thread_local Release release;
        (void)release;
        lists.state = State::kept;
    }
    auto* b = static_cast<Block*>(block);
    b->next = lists.head[c];
    lists.head[c] = b;
    ++lists.count[c];
}

} // namespace jinja::spare
