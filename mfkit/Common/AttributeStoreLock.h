#pragma once

// A scoped owner of an attribute store's lock (IMFAttributes::LockStore / UnlockStore): while
// it lives, no other thread reads or writes the store, so a read and a delete go as one step.

#include "Common/ComPtr.h"
#include "Common/Error.h"

#include <mfobjects.h>

#include <type_traits>

class [[nodiscard]] AttributeStoreLock
{
public:
    // Takes the store's lock and a reference on the store; LockStore's failure is thrown.
    explicit AttributeStoreLock(IMFAttributes* Store) : m_Store(Store) { CHECK_HR(m_Store->LockStore()); }
    AttributeStoreLock(const AttributeStoreLock&) = delete;
    AttributeStoreLock& operator=(const AttributeStoreLock&) = delete;
    ~AttributeStoreLock() { m_Store->UnlockStore(); }

private:
    ComPtr<IMFAttributes> m_Store;
};

static_assert(!std::is_copy_constructible_v<AttributeStoreLock> && !std::is_copy_assignable_v<AttributeStoreLock>);
static_assert(!std::is_move_constructible_v<AttributeStoreLock>);
