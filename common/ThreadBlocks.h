#pragma once
// Per-thread free lists of small heap blocks by size class (16-byte steps), for code that
// makes and frees short-lived small objects by the thousand. A block given back is kept,
// up to KeptPerClass blocks of its class, and handed out again by the next Take of that
// class on the same thread; a block may be given back on any thread. A block of class c
// is c * 16 bytes long, so a kept block serves every size of its class; sizes beyond the
// last class go to the heap and back unchanged.
//
// Each instantiation has its own lists, one set per thread, freed when the thread ends;
// blocks given back after that go straight to the heap. The address sanitizer is told
// that a kept block, and a class's room past the size asked for, must not be touched,
// so a use after free is still caught.
//
// THeap gives the blocks: static void* Allocate(std::size_t) (it may throw or answer
// nullptr; Take passes either on) and static void Release(void*) noexcept.

#include <cstddef>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace common {

template <class THeap, std::size_t Classes, std::size_t KeptPerClass = 4096>
class TThreadBlocks {
public:
    static constexpr std::size_t Step = 16;
    // The largest size served from the lists.
    static constexpr std::size_t Largest = (Classes - 1) * Step;

    static void* Take(std::size_t Size) {
        const std::size_t sizeClass = ClassOf(Size);
        if (Gone || sizeClass >= Classes) return THeap::Allocate(Size);
        std::vector<void*>& list = Lists.Free[sizeClass];
        void* block;
        if (list.empty()) {
            block = THeap::Allocate(sizeClass * Step);
            if (block == nullptr) return nullptr;
        } else {
            block = list.back();
            list.pop_back();
            MarkUsed(block, sizeClass * Step);
        }
        MarkFree(static_cast<char*>(block) + Size, sizeClass * Step - Size);
        return block;
    }

    // Size is the size the block was taken with.
    static void Keep(void* Block, std::size_t Size) noexcept {
        if (Block == nullptr) return;
        const std::size_t sizeClass = ClassOf(Size);
        if (!Gone && sizeClass < Classes) {
            std::vector<void*>& list = Lists.Free[sizeClass];
            if (list.size() < KeptPerClass) {
                try {
                    list.push_back(Block);
                    MarkFree(Block, sizeClass * Step);
                    return;
                } catch (...) {
                    // No room to keep it: the heap takes it back.
                }
            }
            MarkUsed(Block, sizeClass * Step);
        }
        THeap::Release(Block);
    }

    // The blocks the calling thread keeps of Size's class (for tests).
    static std::size_t KeptCount(std::size_t Size) {
        const std::size_t sizeClass = ClassOf(Size);
        return Gone || sizeClass >= Classes ? 0 : Lists.Free[sizeClass].size();
    }

private:
    struct TLists {
        std::vector<void*> Free[Classes];
        ~TLists() {
            Gone = true;
            for (std::size_t sizeClass = 0; sizeClass < Classes; ++sizeClass) {
                for (void* block : Free[sizeClass]) {
                    MarkUsed(block, sizeClass * Step);
                    THeap::Release(block);
                }
            }
        }
    };

    static std::size_t ClassOf(std::size_t Size) { return (Size + Step - 1) / Step; }

    static void MarkFree([[maybe_unused]] void* Block, [[maybe_unused]] std::size_t Size) {
#if defined(__SANITIZE_ADDRESS__)
        ASAN_POISON_MEMORY_REGION(Block, Size);
#endif
    }

    static void MarkUsed([[maybe_unused]] void* Block, [[maybe_unused]] std::size_t Size) {
#if defined(__SANITIZE_ADDRESS__)
        ASAN_UNPOISON_MEMORY_REGION(Block, Size);
#endif
    }

    // Set once the thread's lists are gone (it outlives them: it has no destructor).
    static inline thread_local bool Gone = false;
    static inline thread_local TLists Lists;
};

}  // namespace common
