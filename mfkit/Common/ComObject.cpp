/*
 * Holds the single object count the whole module shares.
 */
#include "Common/ComObject.h"

std::atomic<long>& Module::ObjectCount() noexcept
{
    // Constant-initialized, so usable even during static construction.
    static std::atomic<long> Count { 0 };
    return Count;
}
