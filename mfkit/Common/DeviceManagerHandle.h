#pragma once

// A device handle opened on a DXGI device manager, closed by scope.

#include "Common/ComPtr.h"

#include <d3d11.h>
#include <mfobjects.h>

#include <type_traits>

namespace MF
{
    // Owned by one thread at a time.
    class DeviceManagerHandle
    {
    public:
        DeviceManagerHandle() noexcept = default;
        DeviceManagerHandle(const DeviceManagerHandle&) = delete;
        DeviceManagerHandle& operator=(const DeviceManagerHandle&) = delete;
        DeviceManagerHandle(DeviceManagerHandle&&) = delete;
        DeviceManagerHandle& operator=(DeviceManagerHandle&&) = delete;
        // Closes an open handle (a failure of that is logged), then releases the manager.
        ~DeviceManagerHandle();

        // Opens a handle on DeviceManager and keeps the manager. A handle still open on the
        // previous manager is closed first.
        void Open(IMFDXGIDeviceManager* DeviceManager);
        // The Direct3D 11 device of the open handle.
        ComPtr<ID3D11Device> GetDevice() const;
        // Closes the handle, if open; the manager stays held.
        void Close();
        // Closes the handle, if open, and releases the manager.
        void Reset();

        IMFDXGIDeviceManager* DeviceManager() const noexcept { return m_DeviceManager.get(); }
        HANDLE DeviceHandle() const noexcept { return m_DeviceHandle; }
        bool IsOpen() const noexcept { return m_DeviceHandle != nullptr; }

    private:
        ComPtr<IMFDXGIDeviceManager> m_DeviceManager;
        HANDLE m_DeviceHandle = nullptr;
    };

    static_assert(!std::is_copy_constructible_v<DeviceManagerHandle> && !std::is_copy_assignable_v<DeviceManagerHandle>);
    static_assert(!std::is_move_constructible_v<DeviceManagerHandle> && !std::is_move_assignable_v<DeviceManagerHandle>);
}
