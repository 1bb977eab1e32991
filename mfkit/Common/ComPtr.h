#pragma once

// A counted COM reference. Copying adds a reference, moving transfers it, destruction releases it.

#include "Common/Compat.h"
#include "Common/Error.h"

#include <unknwn.h>

#include <cstddef>
#include <utility>

template <typename T>
class ComPtr
{
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    ComPtr(T* Pointer) noexcept : m_Pointer(Pointer) { AddRefPointer(); }
    ComPtr(const ComPtr& Other) noexcept : m_Pointer(Other.m_Pointer) { AddRefPointer(); }
    ComPtr(ComPtr&& Other) noexcept : m_Pointer(std::exchange(Other.m_Pointer, nullptr)) {}
    template <typename U>
    ComPtr(const ComPtr<U>& Other) noexcept : m_Pointer(Other.get()) { AddRefPointer(); }
    ~ComPtr() { ReleasePointer(); }

    ComPtr& operator=(const ComPtr& Other) noexcept
    {
        ComPtr(Other).swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& Other) noexcept
    {
        ComPtr(std::move(Other)).swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) noexcept
    {
        ReleasePointer();
        return *this;
    }

    T* get() const noexcept { return m_Pointer; }
    T* operator->() const noexcept { return m_Pointer; }
    T& operator*() const noexcept { return *m_Pointer; }
    explicit operator bool() const noexcept { return m_Pointer != nullptr; }

    // Releases what is held and hands out the slot for an out parameter.
    T** put() noexcept
    {
        ReleasePointer();
        return &m_Pointer;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

    // Takes over a reference without adding one.
    void attach(T* Pointer) noexcept
    {
        ReleasePointer();
        m_Pointer = Pointer;
    }
    // Gives up the reference without releasing it.
    T* detach() noexcept { return std::exchange(m_Pointer, nullptr); }

    void copy_to(T** Target) const noexcept
    {
        AddRefPointer();
        *Target = m_Pointer;
    }

    void swap(ComPtr& Other) noexcept { std::swap(m_Pointer, Other.m_Pointer); }

    // QueryInterface that throws its failure.
    template <typename U>
    ComPtr<U> as() const
    {
        ComPtr<U> Result;
        CHECK_HR(m_Pointer->QueryInterface(__uuidof(U), Result.put_void()));
        return Result;
    }
    // QueryInterface that gives an empty reference on failure.
    template <typename U>
    ComPtr<U> try_as() const noexcept
    {
        ComPtr<U> Result;
        if(m_Pointer)
            m_Pointer->QueryInterface(__uuidof(U), Result.put_void());
        return Result;
    }

    friend bool operator==(const ComPtr& Left, const ComPtr& Right) noexcept { return Left.m_Pointer == Right.m_Pointer; }
    friend bool operator==(const ComPtr& Left, std::nullptr_t) noexcept { return Left.m_Pointer == nullptr; }

private:
    void AddRefPointer() const noexcept
    {
        if(m_Pointer)
            m_Pointer->AddRef();
    }
    void ReleasePointer() noexcept
    {
        if(T* Pointer = std::exchange(m_Pointer, nullptr))
            Pointer->Release();
    }

    T* m_Pointer = nullptr;
};

// Wraps a pointer that already carries a reference for the caller.
template <typename T>
ComPtr<T> AttachComPtr(T* Pointer) noexcept
{
    ComPtr<T> Result;
    Result.attach(Pointer);
    return Result;
}
