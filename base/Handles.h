#pragma once
// One non-copyable owner per kind of handle the tool holds. Each closes its
// handle exactly once; Release() hands the raw handle over.
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <memory>
#include <utility>

namespace tovel {

template <typename Traits>
class UniqueHandle {
public:
    using Handle = typename Traits::Handle;
    UniqueHandle() noexcept = default;
    explicit UniqueHandle(Handle h) noexcept : m_h(h) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& o) noexcept : m_h(o.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& o) noexcept {
        if (this != &o) Reset(o.Release());
        return *this;
    }
    Handle Get() const noexcept { return m_h; }
    explicit operator bool() const noexcept { return Traits::IsValid(m_h); }
    Handle Release() noexcept { return std::exchange(m_h, Traits::Invalid()); }
    void Reset(Handle h = Traits::Invalid()) noexcept {
        if (Traits::IsValid(m_h)) Traits::Close(m_h);
        m_h = h;
    }
    // For APIs that fill a handle through a pointer.
    Handle* Put() noexcept {
        Reset();
        return &m_h;
    }

private:
    Handle m_h = Traits::Invalid();
};

// CreateFile and toolhelp snapshots: INVALID_HANDLE_VALUE means none.
struct FileHandleTraits {
    using Handle = HANDLE;
    static Handle Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static bool IsValid(Handle h) noexcept { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    static void Close(Handle h) noexcept { ::CloseHandle(h); }
};
// Mutexes, events, threads, processes: null means none.
struct KernelHandleTraits {
    using Handle = HANDLE;
    static Handle Invalid() noexcept { return nullptr; }
    static bool IsValid(Handle h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(Handle h) noexcept { ::CloseHandle(h); }
};
struct FindHandleTraits {
    using Handle = HANDLE;
    static Handle Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static bool IsValid(Handle h) noexcept { return h != INVALID_HANDLE_VALUE; }
    static void Close(Handle h) noexcept { ::FindClose(h); }
};
struct ModuleTraits {
    using Handle = HMODULE;
    static Handle Invalid() noexcept { return nullptr; }
    static bool IsValid(Handle h) noexcept { return h != nullptr; }
    static void Close(Handle h) noexcept { ::FreeLibrary(h); }
};
struct GdiObjectTraits {
    using Handle = HGDIOBJ;
    static Handle Invalid() noexcept { return nullptr; }
    static bool IsValid(Handle h) noexcept { return h != nullptr; }
    static void Close(Handle h) noexcept { ::DeleteObject(h); }
};

// C runtime streams (_wfopen). A close whose result matters (a file being
// written) is done by hand: fclose(owner.Release()).
struct StdioFileTraits {
    using Handle = FILE*;
    static Handle Invalid() noexcept { return nullptr; }
    static bool IsValid(Handle h) noexcept { return h != nullptr; }
    static void Close(Handle h) noexcept { ::fclose(h); }
};
// The system's cryptography provider (CNG): an algorithm, and a hash made from
// one (the hash goes before its algorithm: declare its owner after).
struct CryptAlgorithmTraits {
    using Handle = BCRYPT_ALG_HANDLE;
    static Handle Invalid() noexcept { return nullptr; }
    static bool IsValid(Handle h) noexcept { return h != nullptr; }
    static void Close(Handle h) noexcept { ::BCryptCloseAlgorithmProvider(h, 0); }
};
struct CryptHashTraits {
    using Handle = BCRYPT_HASH_HANDLE;
    static Handle Invalid() noexcept { return nullptr; }
    static bool IsValid(Handle h) noexcept { return h != nullptr; }
    static void Close(Handle h) noexcept { ::BCryptDestroyHash(h); }
};

using UniqueFile = UniqueHandle<FileHandleTraits>;
using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;
using UniqueFind = UniqueHandle<FindHandleTraits>;
using UniqueModule = UniqueHandle<ModuleTraits>;
using UniqueGdiObject = UniqueHandle<GdiObjectTraits>;
using UniqueStdioFile = UniqueHandle<StdioFileTraits>;
using UniqueCryptAlgorithm = UniqueHandle<CryptAlgorithmTraits>;
using UniqueCryptHash = UniqueHandle<CryptHashTraits>;

// The one owner of a reference-counted service object (anything with
// AddRef/Release: the engine's services, the archive and database services
// and their cursors). Each ComPtr holds one reference and releases it once;
// a copy takes a reference of its own (AddRef), so a job can carry its copy
// by value and let it go on its own thread.
//
// An object whose code lives in a library loaded for it (tovel::LoadService)
// also holds that library: `keepAlive` goes only after the object has been
// released, so the last holder of any object of the library releases the
// object first and then lets the library be unloaded. Objects the service
// makes in turn (a database's cursors) are taken with AdoptFromSameLibrary
// and keep the library loaded just as long.
template <typename T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    explicit ComPtr(T* p) noexcept : m_p(p) {}  // adopts the reference
    // Adopts the reference of `p`, whose code `keepAlive` keeps loaded.
    ComPtr(T* p, std::shared_ptr<void> keepAlive) noexcept : m_p(p), m_keepAlive(p ? std::move(keepAlive) : nullptr) {}
    // A reference of its own on an object someone else holds (null stays null).
    static ComPtr Share(T* p) noexcept {
        if (p) p->AddRef();
        return ComPtr(p);
    }
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr& o) noexcept : m_p(o.m_p), m_keepAlive(o.m_keepAlive) {
        if (m_p) m_p->AddRef();
    }
    ComPtr& operator=(const ComPtr& o) noexcept {
        if (this != &o) *this = ComPtr(o);
        return *this;
    }
    ComPtr(ComPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)), m_keepAlive(std::move(o.m_keepAlive)) {}
    ComPtr& operator=(ComPtr&& o) noexcept {
        if (this != &o) {
            Reset();
            m_p = std::exchange(o.m_p, nullptr);
            m_keepAlive = std::move(o.m_keepAlive);
        }
        return *this;
    }
    T* Get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }
    // Releases the object, then lets go of its library.
    void Reset() noexcept {
        if (T* p = std::exchange(m_p, nullptr)) p->Release();
        m_keepAlive.reset();
    }
    // Adopts `p`, made by this object's service, so that it keeps the same
    // library loaded (a cursor outliving its database stays callable).
    template <typename U>
    ComPtr<U> AdoptFromSameLibrary(U* p) const noexcept {
        return ComPtr<U>(p, m_keepAlive);
    }
    // Out-parameters for factories that hand back a new reference. For an
    // object held without a library of its own.
    void** PutVoid() noexcept {
        Reset();
        return reinterpret_cast<void**>(&m_p);
    }
    T** Put() noexcept {
        Reset();
        return &m_p;
    }

private:
    T* m_p = nullptr;
    std::shared_ptr<void> m_keepAlive;
};

}  // namespace tovel
