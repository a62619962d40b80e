#pragma once

// Ownership of every libcups object the program holds. Single objects are unique_ptrs with stateless
// deleters; arrays that libcups frees together with their length are `ScopedList`s.

#include <cups/cups.h>

#include <memory>
#include <span>
#include <utility>

namespace nv::printing::cups {

struct IppDeleter {
    void operator()(ipp_t* message) const { ippDelete(message); }
};

// One destination from cupsGetNamedDest; libcups frees it as a list of one.
struct NamedDestDeleter {
    void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};

using ScopedIpp = std::unique_ptr<ipp_t, IppDeleter>;
using NamedDest = std::unique_ptr<cups_dest_t, NamedDestDeleter>;

// An array allocated by libcups together with its length, released with `Free(count, items)`.
template <typename T, void (*Free)(int, T*)>
class ScopedList {
public:
    ScopedList() = default;
    // Takes what a libcups call returned; a negative count (an error) holds nothing.
    ScopedList(int count, T* items)
        : m_count(count > 0 ? count : 0)
        , m_items(items) {}
    ~ScopedList() { reset(); }

    ScopedList(ScopedList&& other) noexcept
        : m_count(std::exchange(other.m_count, 0))
        , m_items(std::exchange(other.m_items, nullptr)) {}
    ScopedList& operator=(ScopedList&& other) noexcept {
        if (this != &other) {
            reset();
            m_count = std::exchange(other.m_count, 0);
            m_items = std::exchange(other.m_items, nullptr);
        }
        return *this;
    }
    ScopedList(const ScopedList&) = delete;
    ScopedList& operator=(const ScopedList&) = delete;

    int count() const { return m_count; }
    T* data() const { return m_items; }
    std::span<T> items() const { return m_items ? std::span<T>(m_items, m_count) : std::span<T>(); }

protected:
    void reset() {
        if (m_items)
            Free(m_count, m_items);
        m_count = 0;
        m_items = nullptr;
    }

    int m_count = 0;
    T* m_items = nullptr;
};

using ScopedDests = ScopedList<cups_dest_t, cupsFreeDests>;
using ScopedJobs = ScopedList<cups_job_t, cupsFreeJobs>;

// A job's option array, grown with cupsAddOption.
class ScopedOptions : public ScopedList<cups_option_t, cupsFreeOptions> {
public:
    void add(const char* name, const char* value) { m_count = cupsAddOption(name, value, m_count, &m_items); }
};

} // namespace nv::printing::cups
