// Large blocks on pages of their own. The engine's big buffers (measurement
// rings, running sums, timeline segments, FIFOs, histograms) are made and freed
// on many threads (loads, tasks, analysis workers), and the C library keeps a
// freed block of a megabyte or so in its thread's arena to hand out again,
// written: resident memory would climb with every document, never to come down.
// Blocks from pageBlockBytes up are mapped here instead, so that freeing one
// gives its pages back to the system at once, and a new one starts as zero
// pages that take no memory until written. The host's allocator settings are
// never changed: a plug-in shares them with the host.
//
// Smaller blocks go through the ordinary heap: a mapping of their own would
// waste most of a page and count against the process's mapping limit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__linux__) || defined(__APPLE__)
 #include <cerrno>
 #include <sys/mman.h>
 #include <unistd.h>
 #define ORLEK_PAGE_MEMORY_MAPPED 1
#else
 #define ORLEK_PAGE_MEMORY_MAPPED 0
#endif

namespace PluginPageMemory
{
// From this size up a block has pages of its own.
inline constexpr std::size_t pageBlockBytes = 64 * 1024;

inline std::size_t pageSize() noexcept
{
   #if ORLEK_PAGE_MEMORY_MAPPED
    static const std::size_t size = (std::size_t) std::max (sysconf (_SC_PAGESIZE), 4096L);
    return size;
   #else
    return 4096;
   #endif
}

inline bool isMapped (std::size_t bytes) noexcept
{
    return ORLEK_PAGE_MEMORY_MAPPED && bytes >= pageBlockBytes;
}

// Told the size of every block before it is mapped; it may refuse one by
// throwing std::bad_alloc. Null in the product: the tests count the engine's
// allocations (and make chosen ones fail) through it, as through operator new,
// which serves the smaller blocks.
inline void (*mapObserver) (std::size_t bytes) = nullptr;

// bytes of memory that reads as zeros, aligned for any type; throws
// std::bad_alloc. Large blocks are mapped untouched (no page is resident until
// written); small ones are cleared.
inline void* allocateZeroed (std::size_t bytes)
{
   #if ORLEK_PAGE_MEMORY_MAPPED
    if (isMapped (bytes))
    {
        if (mapObserver != nullptr)
            mapObserver (bytes);
        void* p = mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        return p;
    }
   #endif
    void* p = ::operator new (std::max<std::size_t> (bytes, 1));
    std::memset (p, 0, bytes);
    return p;
}

// As allocateZeroed, for memory that is written before it is read: small
// blocks are not cleared.
inline void* allocate (std::size_t bytes)
{
    if (isMapped (bytes))
        return allocateZeroed (bytes);
    return ::operator new (std::max<std::size_t> (bytes, 1));
}

// Frees a block of allocate or allocateZeroed, given the same size.
inline void release (void* p, std::size_t bytes) noexcept
{
    if (p == nullptr)
        return;
   #if ORLEK_PAGE_MEMORY_MAPPED
    if (isMapped (bytes))
    {
        munmap (p, bytes);
        return;
    }
   #endif
    ::operator delete (p);
}

// Makes the pages of [p, p + bytes) resident now, contents unchanged, so that
// the thread that uses them next does not stop for a page fault on each.
// Single-threaded use of the range: where the system cannot map pages in
// without writing, each page's first byte is written back as it is.
inline void populate (void* p, std::size_t bytes) noexcept
{
    if (p == nullptr || bytes == 0)
        return;
   #if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const auto page = (std::uintptr_t) pageSize();
    const auto first = (std::uintptr_t) p / page * page;
    const auto end = ((std::uintptr_t) p + bytes + page - 1) / page * page;
    if (madvise ((void*) first, end - first, MADV_POPULATE_WRITE) == 0)
        return;
   #endif
    auto* bytesOf = static_cast<volatile unsigned char*> (p);
    for (std::size_t i = 0; i < bytes; i += pageSize())
        bytesOf[i] = bytesOf[i];
    bytesOf[bytes - 1] = bytesOf[bytes - 1];
}

// Zeroes [p, p + bytes). The whole pages of a mapped block are given back to
// the system instead of written, so a cleared block holds no memory until it
// is written again. Not for the audio thread (a system call, and the next
// writes fault the pages in again).
inline void clearAndGiveBack (void* p, std::size_t bytes) noexcept
{
    if (p == nullptr || bytes == 0)
        return;
   #if defined(__linux__)
    if (isMapped (bytes))
    {
        const auto page = (std::uintptr_t) pageSize();
        const auto start = (std::uintptr_t) p;
        const auto first = (start + page - 1) / page * page;
        const auto end = (start + bytes) / page * page;
        if (end > first && madvise ((void*) first, end - first, MADV_DONTNEED) == 0)
        {
            std::memset (p, 0, first - start);
            std::memset ((void*) end, 0, start + bytes - end);
            return;
        }
    }
   #endif
    std::memset (p, 0, bytes);
}

// A standard allocator over the above, for vectors that hold large blocks.
// Stateless: every instance frees what any other made.
template <typename T>
struct Allocator
{
    using value_type = T;

    Allocator() noexcept = default;
    template <typename U>
    Allocator (const Allocator<U>&) noexcept
    {
    }

    T* allocate (std::size_t n)
    {
        static_assert (alignof (T) <= alignof (std::max_align_t), "over-aligned types need their own allocator");
        if (n > std::numeric_limits<std::size_t>::max() / sizeof (T))
            throw std::bad_array_new_length();
        return static_cast<T*> (PluginPageMemory::allocate (n * sizeof (T)));
    }

    void deallocate (T* p, std::size_t n) noexcept { PluginPageMemory::release (p, n * sizeof (T)); }

    template <typename U>
    bool operator== (const Allocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!= (const Allocator<U>&) const noexcept
    {
        return false;
    }
};

// A fixed-length array of trivially copyable values, zero when made. It owns
// its storage, or lends a part of a larger block (see Block below). Copying
// into an array of the same length reuses its storage, so a copy made where
// nothing may allocate (the audio thread) allocates nothing.
template <typename T>
class ZeroedArray
{
    static_assert (std::is_trivially_copyable_v<T>);

public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    ZeroedArray() noexcept = default;
    explicit ZeroedArray (std::size_t n) { reset (n); }
    ~ZeroedArray() { free(); }

    ZeroedArray (const ZeroedArray& other) { *this = other; }
    ZeroedArray (ZeroedArray&& other) noexcept { *this = std::move (other); }

    ZeroedArray& operator= (const ZeroedArray& other)
    {
        if (this != &other)
            assign (other.begin(), other.end());
        return *this;
    }

    ZeroedArray& operator= (ZeroedArray&& other) noexcept
    {
        if (this != &other)
        {
            free();
            values = std::exchange (other.values, nullptr);
            count = std::exchange (other.count, 0);
            owned = std::exchange (other.owned, false);
        }
        return *this;
    }

    // n zeros in storage of its own (any earlier content freed).
    void reset (std::size_t n)
    {
        free();
        if (n == 0)
            return;
        if (n > std::numeric_limits<std::size_t>::max() / sizeof (T))
            throw std::bad_array_new_length();
        values = static_cast<T*> (allocateZeroed (n * sizeof (T)));
        count = n;
        owned = true;
    }

    // n values at storage, zero already, which the caller keeps alive.
    void lend (T* storage, std::size_t n) noexcept
    {
        free();
        values = storage;
        count = storage != nullptr ? n : 0;
        owned = false;
    }

    // Frees (or returns) the storage: the array is empty.
    void clear() noexcept { free(); }

    // Every value zero, in place; no allocation.
    void zero() noexcept
    {
        if (count > 0)
            std::memset (values, 0, count * sizeof (T));
    }

    // The values of [first, last): in place when the length is the same.
    template <typename It>
    void assign (It first, It last)
    {
        const auto n = (std::size_t) std::distance (first, last);
        if (n != count)
            reset (n);
        std::copy (first, last, values);
    }

    std::size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    T* data() noexcept { return values; }
    const T* data() const noexcept { return values; }
    T& operator[] (std::size_t i) noexcept { return values[i]; }
    const T& operator[] (std::size_t i) const noexcept { return values[i]; }
    T* begin() noexcept { return values; }
    T* end() noexcept { return values + count; }
    const T* begin() const noexcept { return values; }
    const T* end() const noexcept { return values + count; }

    template <typename Range>
    bool operator== (const Range& other) const noexcept
    {
        return std::equal (begin(), end(), std::begin (other), std::end (other));
    }

private:
    void free() noexcept
    {
        if (owned)
            release (values, count * sizeof (T));
        values = nullptr;
        count = 0;
        owned = false;
    }

    T* values = nullptr;
    std::size_t count = 0;
    bool owned = false;
};

// One zeroed block, freed as a whole, that lends its parts to many arrays:
// one mapping for what would otherwise be hundreds.
class Block
{
public:
    Block() noexcept = default;
    explicit Block (std::size_t bytes) { reset (bytes); }
    ~Block() { release (storage, length); }

    // A block belongs to its owner and to the arrays it lends to: a copy of
    // the owner starts without one (copies of lent arrays own their storage),
    // and an owner assigned to keeps its own (its arrays were copied into it).
    Block (const Block&) noexcept {}
    Block& operator= (const Block&) noexcept { return *this; }

    void reset (std::size_t bytes)
    {
        release (std::exchange (storage, nullptr), std::exchange (length, 0));
        if (bytes == 0)
            return;
        storage = allocateZeroed (bytes);
        length = bytes;
    }

    void* data() noexcept { return storage; }
    std::size_t size() const noexcept { return length; }

private:
    void* storage = nullptr;
    std::size_t length = 0;
};
} // namespace PluginPageMemory
