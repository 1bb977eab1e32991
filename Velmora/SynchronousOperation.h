#pragma once

// The operation and action of the session: the work runs to its end on the thread that starts it
// (the main thread), inside Run, so an operation is complete once it is constructed; what it
// keeps is its outcome: the result, or the failure that ended it, rethrown by get().

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

template <typename Result>
class SynchronousOperationT
{
public:
    template <typename Body>
    static SynchronousOperationT Run(Body&& Work) noexcept
    {
        SynchronousOperationT Operation;
        try
        {
            if constexpr(std::is_void_v<Result>)
            {
                Work();
                Operation.m_Completed = true;
            }
            else
            {
                Operation.m_Value.emplace(Work());
                Operation.m_Completed = true;
            }
        }
        catch(...)
        {
            Operation.m_Failure = std::current_exception();
        }
        return Operation;
    }

    bool Completed() const noexcept { return m_Completed; }
    bool Failed() const noexcept { return static_cast<bool>(m_Failure); }

    // The result; a failed operation rethrows its failure.
    Result get()
    {
        if(m_Failure)
            std::rethrow_exception(m_Failure);
        if constexpr(!std::is_void_v<Result>)
            return std::move(*m_Value);
    }

private:
    SynchronousOperationT() noexcept = default;

    struct Empty
    {
    };
    std::conditional_t<std::is_void_v<Result>, std::optional<Empty>, std::optional<Result>> m_Value;
    std::exception_ptr m_Failure;
    bool m_Completed = false;
};

using SynchronousAction = SynchronousOperationT<void>;
