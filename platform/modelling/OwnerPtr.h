/*
 * Wraps a std::unique_ptr so that ownership passes by move only, from NewOwnerPtr() or a raw
 * pointer through to whoever calls ReleaseOwnership().
 */
#pragma once

#include <memory>
#include <utility>

namespace brel
{
// Sole owner of a platform object: move-only, releases the object when it goes out of scope.
template <typename T> class OwnerPtr
{
public:
    OwnerPtr() = default;
    explicit OwnerPtr(T* p) : m_p(p) {}
    OwnerPtr(std::unique_ptr<T> p) : m_p(std::move(p)) {}
    // Needs U* to convert to T*. The object is later deleted as a T, so a base class T needs a
    // virtual destructor.
    template <typename U> OwnerPtr(OwnerPtr<U>&& other) : m_p(other.ReleaseOwnership()) {}
    OwnerPtr(OwnerPtr&&) noexcept = default;
    OwnerPtr& operator=(OwnerPtr&&) noexcept = default;
    OwnerPtr(const OwnerPtr&) = delete;
    OwnerPtr& operator=(const OwnerPtr&) = delete;

    T* get() const { return m_p.get(); }
    T* operator->() const { return m_p.get(); }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return static_cast<bool>(m_p); }
    void reset(T* p = nullptr) { m_p.reset(p); }
    // Leaves this pointer null; the caller must now delete the object.
    T* ReleaseOwnership() { return m_p.release(); }

private:
    std::unique_ptr<T> m_p;
};

template <typename T, typename... Args> OwnerPtr<T> NewOwnerPtr(Args&&... args)
{
    return OwnerPtr<T>(new T(std::forward<Args>(args)...));
}
} // namespace brel
