#pragma once

// Everything that differs between the compilers that build the project lives here.

#include <guiddef.h>

#include <cstddef>
#include <cstdint>

#if defined(_M_X64) || defined(__x86_64__)
#define VELMORA_X64 1
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif

namespace Compiler
{
    constexpr unsigned HexDigit(char Character)
    {
        return Character >= '0' && Character <= '9' ? static_cast<unsigned>(Character - '0')
             : Character >= 'a' && Character <= 'f' ? static_cast<unsigned>(Character - 'a' + 10)
             : Character >= 'A' && Character <= 'F' ? static_cast<unsigned>(Character - 'A' + 10)
             : throw "not a hexadecimal digit";
    }
    constexpr unsigned long long HexValue(const char* Text, size_t Offset, size_t Count)
    {
        unsigned long long Value = 0;
        for(size_t Index = 0; Index < Count; ++Index)
            Value = Value * 16 + HexDigit(Text[Offset + Index]);
        return Value;
    }
    // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" to a GUID, at compile time.
    constexpr GUID ParseGuid(const char* Text)
    {
        return GUID {
            static_cast<unsigned long>(HexValue(Text, 0, 8)),
            static_cast<unsigned short>(HexValue(Text, 9, 4)),
            static_cast<unsigned short>(HexValue(Text, 14, 4)),
            { static_cast<unsigned char>(HexValue(Text, 19, 2)), static_cast<unsigned char>(HexValue(Text, 21, 2)),
              static_cast<unsigned char>(HexValue(Text, 24, 2)), static_cast<unsigned char>(HexValue(Text, 26, 2)),
              static_cast<unsigned char>(HexValue(Text, 28, 2)), static_cast<unsigned char>(HexValue(Text, 30, 2)),
              static_cast<unsigned char>(HexValue(Text, 32, 2)), static_cast<unsigned char>(HexValue(Text, 34, 2)) } };
    }
}

// Gives a declared interface or class its identifier for __uuidof.
#if defined(_MSC_VER)
#define DECLARE_INTERFACE_UUID(Type, Text) struct __declspec(uuid(Text)) Type;
#define VELMORA_UNREACHABLE() __assume(0)
#else
#define DECLARE_INTERFACE_UUID(Type, Text)                                        \
    extern "C++" {                                                                \
    template <> struct __mingw_uuidof_s<Type>                                     \
    {                                                                             \
        static constexpr IID __uuid_inst = ::Compiler::ParseGuid(Text);           \
    };                                                                            \
    template <> constexpr const GUID& __mingw_uuidof<Type>() { return __mingw_uuidof_s<Type>::__uuid_inst; }  \
    template <> constexpr const GUID& __mingw_uuidof<Type*>() { return __mingw_uuidof_s<Type>::__uuid_inst; } \
    }
#define VELMORA_UNREACHABLE() __builtin_unreachable()
#endif

// Code for an instruction set beyond the x64 baseline (SSE2), chosen at run time: gcc and clang
// compile a function for it only when told so (and inline into it only functions told the same);
// MSVC compiles any intrinsic without a flag.
#if defined(_MSC_VER) && !defined(__clang__)
#define VELMORA_TARGET_AVX2
#else
#define VELMORA_TARGET_AVX2 __attribute__((target("avx2")))
#endif

#if defined(VELMORA_X64)
namespace Compiler
{
    struct CpuIdRegisters
    {
        uint32_t Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
    };
    // What CPUID answers for a leaf and subleaf; zeros for a leaf above the highest one.
    inline CpuIdRegisters CpuId(uint32_t Leaf, uint32_t Subleaf) noexcept
    {
        CpuIdRegisters Result;
#if defined(_MSC_VER) && !defined(__clang__)
        int Registers[4] {};
        __cpuidex(Registers, static_cast<int>(Leaf), static_cast<int>(Subleaf));
        Result = { static_cast<uint32_t>(Registers[0]), static_cast<uint32_t>(Registers[1]), static_cast<uint32_t>(Registers[2]),
                   static_cast<uint32_t>(Registers[3]) };
#else
        if(!__get_cpuid_count(Leaf, Subleaf, &Result.Eax, &Result.Ebx, &Result.Ecx, &Result.Edx))
            Result = {};
#endif
        return Result;
    }
    // XCR0, the register states the operating system saves on a thread switch; only to be read
    // where CPUID reports OSXSAVE (leaf 1, ECX bit 27).
    inline uint64_t ExtendedControlRegister0() noexcept
    {
#if defined(_MSC_VER) && !defined(__clang__)
        return _xgetbv(0);
#else
        // The instruction itself: gcc offers the intrinsic only to code compiled for XSAVE.
        uint32_t Low = 0, High = 0;
        __asm__ volatile("xgetbv" : "=a"(Low), "=d"(High) : "c"(0));
        return (static_cast<uint64_t>(High) << 32) | Low;
#endif
    }
}
#endif

// A GUID constant from its registry text, for keys and identifiers the headers do not carry.
#define GUID_FROM_TEXT(Text) (::Compiler::ParseGuid(Text))

// Which lock guards what, checked by clang's thread safety analysis (-Wthread-safety); empty for
// the other compilers. A lock type is a CAPABILITY, a guard a SCOPED_CAPABILITY; fields name
// their lock with GUARDED_BY (PT_GUARDED_BY for what a pointer field points to), functions what
// they expect held (REQUIRES, REQUIRES_SHARED), take (ACQUIRE...), drop (RELEASE...) or must not
// hold (EXCLUDES); ASSERT_CAPABILITY states that a lock known under another name is held. NO_THREAD_SAFETY_ANALYSIS is for the few places the analysis cannot follow;
// each use says why.
#if defined(__clang__)
#define VELMORA_THREAD_ANNOTATION(Attribute) __attribute__((Attribute))
#else
#define VELMORA_THREAD_ANNOTATION(Attribute)
#endif
#define CAPABILITY(Name) VELMORA_THREAD_ANNOTATION(capability(Name))
#define SCOPED_CAPABILITY VELMORA_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(Lock) VELMORA_THREAD_ANNOTATION(guarded_by(Lock))
#define PT_GUARDED_BY(Lock) VELMORA_THREAD_ANNOTATION(pt_guarded_by(Lock))
#define REQUIRES(...) VELMORA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) VELMORA_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) VELMORA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) VELMORA_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) VELMORA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) VELMORA_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) VELMORA_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(Lock) VELMORA_THREAD_ANNOTATION(assert_capability(Lock))
#define ACQUIRED_BEFORE(...) VELMORA_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define EXCLUDES(...) VELMORA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define LOCK_RETURNED(Lock) VELMORA_THREAD_ANNOTATION(lock_returned(Lock))
#define NO_THREAD_SAFETY_ANALYSIS VELMORA_THREAD_ANNOTATION(no_thread_safety_analysis)

// SSE2 intrinsics (<emmintrin.h>): the x64 baseline, so every x64 build has them; code that uses
// them keeps a portable path for other targets.
#if defined(_M_X64) || defined(__SSE2__)
#define VELMORA_SSE2 1
#else
#define VELMORA_SSE2 0
#endif
